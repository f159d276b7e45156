#!/usr/bin/env bash
# The dashboard's header and alert list in a real browser (chromium headless), for a
# monitor fed through a pseudo-terminal: the limit indicator counts the channels out of
# limits, as served and live; an alert that comes live and the same alert on a new load
# read the same, with the pages' decimals; the alerts stand above the charts; while the
# monitor is gone the header says so, and it says the link again when the monitor is back.
. "$(dirname "$0")/web_lib.sh"

metric() { curl -s "http://127.0.0.1:$HPORT/metrics" | sed -n "s/^$1 //p"; }
HPORT=$(free_port) || fail "no free port"
# Alerts at once: no hold, dead band or repeat rule between the two frames.
printf 'callsign = N0CALL\nhttp = %s\nalerts = on\nalert_after = 1\nalert_hold = 0\nalert_deadband = 0\nalert_repeat = 0\n' "$HPORT" > "$WORK/station.cfg"
mkdir -p "$WORK/home" "$WORK/data"
start_peer pty
monitor_env=("COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home"
    "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data")
start_monitor "${monitor_env[@]}" -- /a
E2E_LOGS+=("$WORK/stderr")
serving() { curl -sf -o /dev/null "http://127.0.0.1:$HPORT/api/stats"; }
wait_for 20 serving || fail "the web view does not answer"

T1=1797800700
# Every channel within its limits; then the battery voltage below its limit and the
# transmitter above.
"$kissframe" $T1 0x2000 2800 2100 2200 800 3 350 2 260 4 1500 1200 1500 1500 1400 1500 1210 2455 1500 1400 2000 \
    0x2040 0x05AA 0x0321 0x000F > "$WORK/f1"
"$kissframe" $((T1 + 7)) 0x2000 1000 2100 2200 800 3 350 2 260 4 1500 1200 2455 1500 1400 1500 1210 2455 1500 1400 2000 \
    0x2040 0x0A55 0x0123 0x0FF0 > "$WORK/f2"
port_ready
send f1 "$WORK/f1"
wait_for 10 screen_has "Dec 20 21:05:00" || fail "frame 1 not shown"

# As served: the indicator in the header, the alerts before the charts.
curl -s "http://127.0.0.1:$HPORT/" > "$WORK/served.html"
grep -qF '<span>Limits <b id="limits" class="ok" title="">all in</b></span>' "$WORK/served.html" ||
    fail "served indicator: $(grep -o '<span>Limits.\{0,80\}' "$WORK/served.html")"
grep -o '<section[^>]*id="[a-z0-9-]*"' "$WORK/served.html" | sed 's/.*id="//; s/"$//' | tr '\n' ' ' > "$WORK/order"
[ "$(cat "$WORK/order")" = "page0 page1 page5 alert-list charts stats " ] || fail "sections: $(cat "$WORK/order")"

browser_start
browser open "http://127.0.0.1:$HPORT/" || fail "open: $ANSWER"
connected() { [ "$(metric orb5mon_web_clients)" = 1 ]; }
wait_for 30 connected || fail "the page did not connect to /events"
[ "$(text_of link)" = '"up"' ] || fail "link: $(text_of link)"

send f2 "$WORK/f2"
# Each alert as its time and its text for people.
WANT_ALERTS='["2026-12-20 21:05:07 UTC Transmitter temp 58.20 degC above its high limit 55.00","2026-12-20 21:05:07 UTC Battery voltage 4.88 V below its low limit 10.50"]'
ALERTS_JS='JSON.stringify(Array.prototype.map.call(document.querySelectorAll("#alerts li"),function(x){return x.textContent;}))'
browser wait 10 "document.querySelectorAll('#alerts li').length === 2" || fail "live alerts: $ANSWER"
browser eval "$ALERTS_JS"
[ "$ANSWER" = "$(python3 -c 'import json,sys; print(json.dumps(json.dumps(json.loads(sys.argv[1]), separators=(",", ":"))))' "$WANT_ALERTS")" ] ||
    fail "live alerts: $ANSWER"
live=$ANSWER
browser wait 10 'document.getElementById("limits").textContent === "2 out"' || fail "live indicator: $ANSWER"
browser eval 'document.getElementById("limits").title + "|" + document.getElementById("limits").className'
[ "$ANSWER" = '"Battery voltage, Transmitter temp|bad"' ] || fail "live indicator: $ANSWER"

# A new load: the same list and indicator, as the server writes them.
browser open "http://127.0.0.1:$HPORT/" || fail "open: $ANSWER"
browser eval "$ALERTS_JS"
[ "$ANSWER" = "$live" ] || fail "alerts on load: $ANSWER, live: $live"
curl -s "http://127.0.0.1:$HPORT/" > "$WORK/served.html"
grep -qF '<span>Limits <b id="limits" class="bad" title="Battery voltage, Transmitter temp">2 out</b></span>' \
    "$WORK/served.html" || fail "served indicator: $(grep -o '<span>Limits.\{0,80\}' "$WORK/served.html")"

# The monitor ends: the header says it is gone. It starts again: the link once more.
wait_for 30 connected || fail "the page did not connect to /events again"
tm send-keys -t orb q
ended_normally
browser wait 20 'document.getElementById("link").textContent === "monitor gone"' || fail "gone: $ANSWER"
start_monitor "${monitor_env[@]}" -- /a
wait_for 20 serving || fail "the web view does not answer again"
browser wait 30 'document.getElementById("link").textContent === "up"' || fail "back: $ANSWER"
browser eval 'document.getElementById("link").className' || fail "eval: $ANSWER"
[ "$ANSWER" = '"ok"' ] || fail "back: $ANSWER"
# The histories are taken again from the new monitor, which has none yet; its first
# packet draws them.
NO_SAMPLES='Array.prototype.every.call(document.querySelectorAll(".chart-note"),function(x){return x.textContent==="No samples yet";})'
browser wait 30 "$NO_SAMPLES" || fail "histories not taken again: $(browser eval "$CHART_MARKS"; echo "$ANSWER")"
send f1-again "$WORK/f1"
browser wait 30 "$ALL_CHARTS_DRAWN" || fail "charts after the return: $(browser eval "$CHART_MARKS"; echo "$ANSWER")"
echo "PASS"
