#!/usr/bin/env bash
# The web view's passes: a monitor whose station lies under the example satellite now (a
# pass under way), its pass report holding records of its own, of another satellite and
# a faulty line. /api/passes whole against orbpass at the time it gives; the page as
# served lists the passes (without JavaScript); in a real browser the script lists the
# same and draws the sky plot: the track's path with a point for each of the track's, and
# the satellite's place now.
. "$(dirname "$0")/web_lib.sh"

ORBPASS="$ORB_BIN/orbpass/orbpass"
need "$ORBPASS"
DOWNLINK=437525000
export SATCFG="$ORB_SRC/examples"

# Where the satellite is now: the station two degrees towards the equator from the point
# under it, so that the pass under way climbs high and lasts minutes more.
printf 'latitude = 0\nlongitude = 0\nelements = %s\n' "$ORB_SRC/examples/quill5.tle" > "$WORK/probe.cfg"
ORBSTATION="$WORK/probe.cfg" "$ORBPASS" --at now --format json > "$WORK/below.json" || fail "orbpass --at now"
read -r LAT LON < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))
lat=d["latitude"]; print("%.4f %.4f" % (lat - 2 if lat > 0 else lat + 2, d["longitude"]))' "$WORK/below.json")

HPORT=$(free_port) || fail "no free port"
printf 'callsign = N0CALL\nhttp = %s\nlatitude = %s\nlongitude = %s\naltitude = 120\nelements = %s\ndownlink = %s\n' \
    "$HPORT" "$LAT" "$LON" "$ORB_SRC/examples/quill5.tle" "$DOWNLINK" > "$WORK/station.cfg"
mkdir -p "$WORK/home" "$WORK/data"
record() { # AOS COVERAGE CONFIG
    printf '{"satellite":"Quill-5","config":"%s","norad":99505,"station":"N0CALL","aos":"%s","culmination":"%s","los":"%s","max_elevation":47.3,"aos_azimuth":12.0,"culmination_azimuth":95.4,"los_azimuth":178.2,"frames_heard":120,"frames_rejected":3,"first_frame":null,"first_elevation":null,"last_frame":null,"last_elevation":null,"frames_expected":125,"coverage":%s,"longest_gap_s":24}\n' \
        "$3" "$1" "$1" "$1" "$2"
}
{
    record 2027-01-02T19:04:05Z 0.960 orb5mon
    record 2027-01-02T20:40:00Z 0.500 other
    echo '{"satellite":"Quill-5","config":"orb5mon",'
    record 2027-01-02T20:41:10Z 0.125 orb5mon
} > "$WORK/data/passes.jsonl"
start_peer pty
start_monitor "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data" -- /a
E2E_LOGS+=("$WORK/stderr")
serving() { curl -sf -o /dev/null "http://127.0.0.1:$HPORT/api/stats"; }
wait_for 20 serving || fail "the web view does not answer"

# The API against orbpass at the time it gives.
curl -sf "http://127.0.0.1:$HPORT/api/passes" > "$WORK/api.json" || fail "no /api/passes"
AT=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["time"])' "$WORK/api.json")
export ORBSTATION="$WORK/station.cfg"
"$ORBPASS" --from "$AT" --days 3 --format json > "$WORK/orbpass.json" || fail "orbpass --from"
"$ORBPASS" --at "$AT" --format json > "$WORK/at.json" || fail "orbpass --at"
python3 "$ORB_SRC/tests/e2e/web_passes_check.py" "$WORK/api.json" "$WORK/orbpass.json" "$WORK/at.json" \
    "$WORK/data/passes.jsonl" "$DOWNLINK" > "$WORK/check.out" ||
    fail "/api/passes against orbpass: $(cat "$WORK/check.out")"
NEXT=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["next"]["passes"]))' "$WORK/api.json")
POINTS=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["track"]["points"]))' "$WORK/api.json")
[ "$NEXT" -ge 1 ] || fail "no next pass: $(cat "$WORK/api.json")"

# Without JavaScript: the served page lists the next passes, the latest records of this
# satellite (newest first, the faulty line and the other satellite's left out) and the
# pass under way.
curl -sf "http://127.0.0.1:$HPORT/" > "$WORK/served.html" || fail "no page"
rows=$(grep -o '<table id="pass-next">.*</table></div><p class="note" id="pass-next-none"' "$WORK/served.html" | grep -o '<tr>' | wc -l)
[ "$rows" = $((NEXT + 1)) ] || fail "the served page lists $((rows - 1)) next passes, not $NEXT"
grep -qF '<table id="pass-latest"><tr><th>AOS (UTC)</th><th class="v">Max el</th><th class="v">Heard</th><th class="v">Expected</th><th class="v">Coverage</th><th class="v">Longest gap</th><th class="v">Rejected</th></tr><tr><td>2027-01-02 20:41:10</td><td class="v">47.3°</td><td class="v">120</td><td class="v">125</td><td class="v">12.5 %</td><td class="v">24 s</td><td class="v">3</td></tr><tr><td>2027-01-02 19:04:05</td><td class="v">47.3°</td><td class="v">120</td><td class="v">125</td><td class="v">96.0 %</td><td class="v">24 s</td><td class="v">3</td></tr></table>' \
    "$WORK/served.html" || fail "the latest passes: $(grep -o '<table id="pass-latest">.\{0,600\}' "$WORK/served.html")"
grep -qF '<div id="pass-now"><table><tr><td>Elevation</td>' "$WORK/served.html" || fail "no pass under way on the page"

# In the browser: the sky plot drawn by the page's script, the track with its every
# point, the place now; the lists as the server writes them.
browser_start
browser open "http://127.0.0.1:$HPORT/" || fail "open: $ANSWER"
browser wait 30 'document.getElementById("sky-track")!==null&&document.getElementById("sky-now")!==null' ||
    fail "no sky plot: $ANSWER"
browser eval 'document.getElementById("sky-track").getAttribute("d").match(/[ML]/g).length' || fail "eval: $ANSWER"
[ "$ANSWER" = "$POINTS" ] || fail "the track has $ANSWER points, the API $POINTS"
browser eval 'document.querySelectorAll("#sky svg path#sky-track").length+","+document.getElementById("sky-track").getAttribute("d").charAt(0)' ||
    fail "eval: $ANSWER"
[ "$ANSWER" = '"1,M"' ] || fail "the track is not one path in the plot's SVG: $ANSWER"
# The page's lists as its script writes them from the events, against the server's.
browser eval '(function(){window.served=null;fetch("/").then(function(r){return r.text();}).then(function(t){window.served=new DOMParser().parseFromString(t,"text/html");});return 1;})()' ||
    fail "eval: $ANSWER"
browser wait 30 'window.served!==null' || fail "the page was not fetched: $ANSWER"
LISTS='(function(){var f=function(d){return ["#pass-next tr","#pass-latest tr"].map(function(q){return Array.prototype.map.call(d.querySelectorAll(q),function(r){return r.textContent;}).join("|");}).join(" / ");};return f(document)===f(window.served)?"same":f(document)+" <> "+f(window.served);})()'
browser eval "$LISTS" || fail "eval: $ANSWER"
[ "$ANSWER" = '"same"' ] || fail "the script's lists differ from the server's: $ANSWER"
browser eval 'document.getElementById("pass-next").rows.length' || fail "eval: $ANSWER"
[ "$ANSWER" = $((NEXT + 1)) ] || fail "the browser lists $ANSWER rows of next passes"
# The place now moves with the events: it is the API's within a few seconds.
PLACE='(function(){var c=document.getElementById("sky-now");return c.getAttribute("cx")+","+c.getAttribute("cy");})()'
browser eval "$PLACE" || fail "eval: $ANSWER"
FIRST=$ANSWER
browser wait 20 "$PLACE!==$FIRST" || fail "the place now did not move: $ANSWER"
tm send-keys -t orb q
ended_normally
echo "PASS"
