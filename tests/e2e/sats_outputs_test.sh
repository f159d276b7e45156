#!/usr/bin/env bash
# Two satellites at one station with every output on: orbsim flies both (--satellite
# orb5mon --satellite quill3, their frames in turns) at 9600 baud on a pseudo-terminal
# into orb5mon /a, whose station file has both satellite lines, the KISS server, the web
# view, MQTT to a broker of the test's own, the SiDS upload and limit alerts to a
# loopback HTTP server, and orbhub run recording from that broker into SQLite. Then,
# each compared whole: each satellite's archive against orbsim's log of it, frame for
# frame; its screen after Tab (row 1's time, two rows of its newest values, the status
# line naming it); its web page's title, its API's newest packet and its row of the list
# at / and /api/satellites; its retained <topic>/CONFIG/latest; its SiDS posts under its
# norad and its alerts; the KISS clients' frames; and orbhub export --satellite CONFIG
# against its archive, byte for byte.
#
# SATS_E2E_SECONDS: the length of the pass (60 unless set, for make test: 237 frames,
# about 110 s in all). The long form by hand:
#   SATS_E2E_SECONDS=600 bash tests/e2e/sats_outputs_test.sh
# passed on 2027-01-03 with 2397 frames of the two in 651 s, every check as above.
. "$(dirname "$0")/orbsim_lib.sh"
. "$(dirname "$0")/hub_lib.sh"

orbexport=$ORB_BIN/exporter/orbexport
need "$orbexport"
LENGTH=${SATS_E2E_SECONDS:-60}
# Two frames (one of each) every half second: 4 a second on the line.
INTERVAL=0.5
# The helpers that would end by themselves too soon for a long run are given this.
HELPERS_S=$((LENGTH * 3 + 120))
records_py=$ORB_SRC/tests/e2e/frame_records.py
client() { python3 "$ORB_SRC/tests/e2e/web_client.py" "$@"; }

# The two configurations: the example's Quill-5, and a Quill-3 made from it with its own
# number, norad, source address, archive extension and a calibration of its own for
# channel 5, so that a value shown or served by the other's table shows.
export SATCFG=$WORK/cfg
mkdir -p "$SATCFG" "$WORK/data" "$WORK/home"
cp "$ORB_SRC/examples/orb5mon.cfg" "$ORB_SRC/examples/orb5mon.lim" "$SATCFG/"
sed -e 's/^o satnum = 5$/o satnum = 3/' -e 's/^o norad = .*/o norad = 99503/' \
    -e 's/^o archive = 5tp$/o archive = 3tp/' \
    -e 's/^\(a 5, Panel +Y current, (X \* \)0\.5\() 0,.*\)$/\10.25\2/' \
    "$SATCFG/orb5mon.cfg" > "$SATCFG/quill3.cfg"
echo 'o source = QUILL3-11' >> "$SATCFG/quill3.cfg"
grep -q '^a 5, Panel +Y current, (X \* 0.25) 0,' "$SATCFG/quill3.cfg" || fail "quill3.cfg: channel 5 not changed"
cp "$SATCFG/orb5mon.lim" "$SATCFG/quill3.lim"
# CONFIG NAME NORAD SOURCE EXTENSION CHANNEL-5-FACTOR of each.
SATS=("orb5mon Quill-5 99505 QUILL5-11 5tp 0.5" "quill3 Quill-3 99503 QUILL3-11 3tp 0.25")

# archive_of CONFIG EXT: the one archive file of the satellite's folder (beside it the
# alerts' state).
archive_of() {
    local files=("$WORK/data/$1"/*."$2")
    { [ "${#files[@]}" = 1 ] && [ -f "${files[0]}" ]; } || fail "$1: archives $(ls "$WORK/data/$1")"
    echo "${files[0]}"
}

start_broker
SPORT=$(free_port) || fail "no free port"
HPORT=$(free_port) || fail "no free port"
KPORT=$(free_port) || fail "no free port"
python3 "$ORB_SRC/tests/e2e/sids_server.py" "$WORK" "$SPORT" "$HELPERS_S" &
E2E_PIDS+=($!)
wait_for 10 python3 -c "import socket; socket.create_connection(('127.0.0.1', $SPORT))" ||
    fail "the HTTP server did not start"
start_hub hub.log --broker "127.0.0.1:$MPORT" --db "$WORK/hub.sqlite" --client-id hub-sats-e2e
wait_for 10 grep -q connected "$WORK/hub.log" || fail "the hub did not connect"

TOPIC=orbtools/n0call
cat > "$WORK/station.cfg" <<CFG
callsign = N0CALL
latitude = 52.1234
longitude = -4.3211
satellite = orb5mon
satellite = quill3
kiss_server = $KPORT
http = $HPORT
mqtt = 127.0.0.1:$MPORT
mqtt_topic = $TOPIC
sids_url = http://127.0.0.1:$SPORT/sids
alerts = on
alert_url = http://127.0.0.1:$SPORT/alert
CFG

# The KISS server's clients, waiting for it before the monitor starts: the server
# listens before the link is opened, and the first frame comes half a second after that.
for c in a b; do
    python3 "$ORB_SRC/tests/e2e/kiss_client.py" "$WORK" "$c" "$KPORT" --seconds "$HELPERS_S" &
    E2E_PIDS+=($!)
done
start_sim --satellite orb5mon --satellite quill3 --seed 4 --duration "$LENGTH" --interval "$INTERVAL" \
    --pty --log "$WORK/both.log"
start_monitor "COM1=$(head -1 "$WORK/sim.out")" "ORBSTATION=$WORK/station.cfg" "SATDATA=$WORK/data" \
    "SATCFG=$SATCFG" "HOME=$WORK/home" "XDG_CONFIG_HOME=$WORK/home" "NOTIFY_SOCKET=" -- /a /b9600
E2E_LOGS+=("$WORK/stderr")
for c in a b; do
    wait_for 10 test -e "$WORK/client-$c.up" || fail "KISS client $c did not connect"
done
wait_for $((LENGTH * 2 + 60)) eval "! kill -0 $sim_pid 2>/dev/null" || fail "orbsim did not end"
sim_ended
SENT=$(sed -n 's/^orbsim: \([0-9]*\) good frames sent$/\1/p' "$WORK/sim.err")
[ "$SENT" -ge $((LENGTH * 3)) ] || fail "only $SENT frames sent in $LENGTH s"

# Each satellite's part of the log, and its archive once it holds a record of each of its
# frames (23 samples a frame logged, 56 bytes a record).
for s in "${SATS[@]}"; do
    read -r config name norad source ext factor <<< "$s"
    awk -v c="$config" '$1 == c { print $2, $3, $4 }' "$WORK/both.log" > "$WORK/$config.log"
    frames=$(( $(wc -l < "$WORK/$config.log") / 23 ))
    [ "$frames" -ge $((LENGTH)) ] || fail "$config: $frames frames logged"
    wait_for 20 has_files "$WORK/data/$config" || fail "$config: no archive"
    archive=$(archive_of "$config" "$ext")
    wait_for 30 size_at_least "$archive" $((frames * 56)) || fail "$config: archive short"
    echo "$frames" > "$WORK/$config.frames"
done
[ "$(( $(cat "$WORK/orb5mon.frames") + $(cat "$WORK/quill3.frames") ))" = "$SENT" ] ||
    fail "logged $(cat "$WORK"/*.frames) frames of $SENT sent"
# Each satellite's folder, and the SiDS upload's queue of the station.
[ "$(cd "$WORK/data" && echo *)" = "orb5mon quill3 sids-queue" ] || fail "data folder: $(ls "$WORK/data")"

# The archives, frame for frame, against the log.
for s in "${SATS[@]}"; do
    read -r config name norad source ext factor <<< "$s"
    archive=$(archive_of "$config" "$ext")
    listing_samples "$archive" > "$WORK/$config.got"
    cmp -s "$WORK/$config.got" "$WORK/$config.log" ||
        fail "$config: archive differs from the log: $(diff "$WORK/$config.got" "$WORK/$config.log" | head)"
done

# The web view: the list at / (its table's rows) and /api/satellites, each dashboard's
# title and newest packet (orbexport's record of the archive's last, with the station).
age0() { sed -E 's/"age_s":[0-9]+/"age_s":0/g; s/, [0-9]+ s ago</, 0 s ago</g'; }
list_json='200'$'\n''{"satellites":['
list_rows=
for s in "${SATS[@]}"; do
    read -r config name norad source ext factor <<< "$s"
    t=$(tail -1 "$WORK/$config.log" | cut -d' ' -f1)
    n=$(cat "$WORK/$config.frames")
    [ "$config" = orb5mon ] || list_json+=,
    list_json+="{\"satellite\":\"$name\",\"config\":\"$config\",\"path\":\"/sat/$config/\",\"packets\":$n,"
    list_json+="\"last_packet\":\"$(date -u -d "@$t" '+%Y-%m-%dT%H:%M:%SZ')\",\"age_s\":0}"
    list_rows+="<tr><td><a href=\"/sat/$config/\">$name</a></td><td>$config</td><td class=\"v\">$n</td>"
    list_rows+="<td>$(date -u -d "@$t" '+%Y-%m-%d %H:%M:%S') UTC, 0 s ago</td></tr>"$'\n'

    "$orbexport" --config "$SATCFG/$config.cfg" --format jsonl "$WORK/data/$config" |
        sed 's/}$/,"station":"N0CALL"}/' > "$WORK/$config.jsonl" || fail "$config: orbexport"
    printf '200\n%s' "$(tail -1 "$WORK/$config.jsonl")" > "$WORK/$config.latest"
    client get "$HPORT" "/sat/$config/api/latest" > "$WORK/$config.api"
    cmp -s "$WORK/$config.api" "$WORK/$config.latest" ||
        fail "$config: /sat/$config/api/latest: $(cat "$WORK/$config.api")"$'\n'"wanted $(cat "$WORK/$config.latest")"
    page=$(client get "$HPORT" "/sat/$config/")
    [ "$(head -1 <<< "$page")" = 200 ] || fail "$config: page $(head -1 <<< "$page")"
    [ "$(grep -o '<title>[^<]*</title>' <<< "$page")" = "<title>$name at N0CALL</title>" ] ||
        fail "$config: page title $(grep -o '<title>[^<]*</title>' <<< "$page")"
done
list_json+=']}'
got=$(client get "$HPORT" /api/satellites | age0)
[ "$got" = "$list_json" ] || fail "/api/satellites: $got"$'\n'"wanted $list_json"
got=$(client get "$HPORT" / | grep '^<tr><td>' | age0)
[ "$got"$'\n' = "$list_rows" ] || fail "the list at /: $got"$'\n'"wanted $list_rows"

# MQTT: each satellite's retained newest packet, the record orbexport makes of its
# archive's last with the station, the frame and its reception time; that frame's
# record is the archive's last.
for s in "${SATS[@]}"; do
    read -r config name norad source ext factor <<< "$s"
    mosquitto_sub -h 127.0.0.1 -p "$MPORT" -t "$TOPIC/$config/latest" -C 1 -W 10 > "$WORK/$config.mqtt" ||
        fail "$config: nothing retained on $TOPIC/$config/latest"
    sed 's/,"frame":"[^"]*","received":"[^"]*"}$/}/' "$WORK/$config.mqtt" | cmp -s - <(tail -1 "$WORK/$config.jsonl") ||
        fail "$config: $TOPIC/$config/latest: $(cat "$WORK/$config.mqtt")"
    python3 "$records_py" mqtt "$WORK/$config.mqtt" "$WORK/mqtt-$config" || fail "$config: MQTT frame"
    [ "$(ls "$WORK/mqtt-$config")" = "$source.rec" ] || fail "$config: MQTT frame from $(ls "$WORK/mqtt-$config")"
    rec=$WORK/mqtt-$config/$source.rec
    cmp -s "$rec" <(tail -c "$(stat -c %s "$rec")" "$(archive_of "$config" "$ext")") ||
        fail "$config: the retained frame is not the archive's last"
done

# The KISS clients: every frame of the line, each satellite's in its archive's order.
# SiDS: every frame once, under its own satellite's norad.
total=0
for s in "${SATS[@]}"; do
    read -r config name norad source ext factor <<< "$s"
    total=$(( total + $(stat -c %s "$(archive_of "$config" "$ext")") ))
done
kiss_frames_in() { [ "$(python3 "$records_py" kiss "$WORK/client-$1" "$WORK/kiss-$1" && cat "$WORK/kiss-$1"/*.rec | wc -c)" = "$total" ]; }
wait_for 20 kiss_frames_in a || fail "KISS client a: $(ls "$WORK/kiss-a" 2>/dev/null)"
wait_for 20 kiss_frames_in b || fail "KISS client b: $(ls "$WORK/kiss-b" 2>/dev/null)"
posted() { [ "$(grep -c '"path": "/sids"' "$WORK/posts" 2>/dev/null)" = "$SENT" ]; }
wait_for 60 posted || fail "SiDS: $(grep -c '"path": "/sids"' "$WORK/posts") posts of $SENT frames"
python3 "$records_py" sids "$WORK/posts" "$WORK/sids" || fail "SiDS posts"
[ "$(cd "$WORK/sids" && ls)" = "$(printf '99503-QUILL3-11.rec\n99505-QUILL5-11.rec')" ] ||
    fail "SiDS: norad and source $(ls "$WORK/sids")"
for s in "${SATS[@]}"; do
    read -r config name norad source ext factor <<< "$s"
    archive=$(archive_of "$config" "$ext")
    for c in a b; do
        cmp -s "$WORK/kiss-$c/$source.rec" "$archive" || fail "KISS client $c: $config's frames differ"
    done
    cmp -s "$WORK/sids/$norad-$source.rec" "$archive" || fail "SiDS: $config's frames differ"
done
[ "$(ls "$WORK/kiss-a")" = "$(printf 'QUILL3-11.rec\nQUILL5-11.rec')" ] || fail "KISS: sources $(ls "$WORK/kiss-a")"

# Alerts of channel 11 (the transmitter runs hot), by the default rules, as predicted
# from each satellite's log: logged naming their satellite, and posted.
for s in "${SATS[@]}"; do
    read -r config name norad source ext factor <<< "$s"
    python3 "$ORB_SRC/tests/e2e/alerts_predict.py" 2 10 2 900 "$WORK/$config.log" |
        sed "s/^orb5mon: alert \([^ ]*\) channel /orb5mon: alert \1 $name channel /" > "$WORK/$config.alerts-want"
    [ -s "$WORK/$config.alerts-want" ] || fail "$config: no alert predicted: the pass does not test them"
    grep "^orb5mon: alert [^ ]* $name channel " "$WORK/stderr" > "$WORK/$config.alerts" || true
    cmp -s "$WORK/$config.alerts" "$WORK/$config.alerts-want" ||
        fail "$config: alerts: $(diff "$WORK/$config.alerts" "$WORK/$config.alerts-want")"
done
alerts_posted() {
    python3 "$records_py" alerts "$WORK/posts" > "$WORK/alerts-posted" &&
        [ "$(wc -l < "$WORK/alerts-posted")" = "$(cat "$WORK"/*.alerts | wc -l)" ]
}
wait_for 30 alerts_posted || fail "alerts posted: $(cat "$WORK/alerts-posted")"
for s in "${SATS[@]}"; do
    read -r config name norad source ext factor <<< "$s"
    sed -E "s/^orb5mon: alert ([^ ]*) $name channel ([0-9]+) [^:]* ([a-z]+): .*/$config \1 \2 \3/" \
        "$WORK/$config.alerts"
done | sort > "$WORK/alerts-want"
sort "$WORK/alerts-posted" | cmp -s - "$WORK/alerts-want" ||
    fail "alerts posted: $(diff <(sort "$WORK/alerts-posted") "$WORK/alerts-want")"

# The hub: every frame recorded; each satellite's export is its archive, byte for byte.
wait_for 30 hub_has "$WORK/hub.sqlite" N0CALL "$SENT" ||
    fail "the hub recorded $(station_frames "$WORK/hub.sqlite" N0CALL) of $SENT frames"
stop_hub
for s in "${SATS[@]}"; do
    read -r config name norad source ext factor <<< "$s"
    archive=$(archive_of "$config" "$ext")
    out=$WORK/export-$config
    "$orbhub" export --db "$WORK/hub.sqlite" --satellite "$config" --out "$out" > "$WORK/export.log" ||
        fail "export $config: $(cat "$WORK/export.log")"
    [ "$(cat "$WORK/export.log")" = "orbhub: $(cat "$WORK/$config.frames") frames written into $out (.$ext)" ] ||
        fail "export $config: $(cat "$WORK/export.log")"
    [ "$(ls "$out")" = "$(basename "$archive")" ] || fail "export $config: files $(ls "$out")"
    cmp "$out/$(basename "$archive")" "$archive" || fail "export $config is not its archive"
done

# The screen: each satellite's newest values, the first shown at start, the second after
# Tab, then the first again. Row 1 has its newest packet's time; rows 5 and 6 its newest
# values of channels 4 to 8 (one sample each, linear: the raw count times the factor);
# row 25 its name and the link down (orbsim's end closed the pseudo-terminal), once the
# messages of the pass (10 s each) and the other's notice are gone.
# newest CONFIG CHANNEL: the raw value of the satellite's newest frame.
newest() { awk -v c="$2" '$2 == c { v = $3 } END { print v }' "$WORK/$1.log"; }
value() { awk -v r="$1" -v f="$2" 'BEGIN { printf "%9.2f ", r * f }'; }
screen_rows() {
    [ "$(row 1)" = "${WANT[1]}" ] && [ "$(row 5)" = "${WANT[5]}" ] && [ "$(row 6)" = "${WANT[6]}" ] &&
        [ "$(row 25)" = "${WANT[25]}" ]
}
declare -a WANT
# shows SECONDS SATELLITE: the screen comes to show it within SECONDS.
shows() {
    read -r config name norad source ext factor <<< "$2"
    local t
    t=$(tail -1 "$WORK/$config.log" | cut -d' ' -f1)
    WANT[1]="  Page =   0| Num. to change page | H for Help | S for status | $(date -u -d "@$t" '+%b %d %H:%M:%S')"
    WANT[5]=$(printf '%s%s%s' "$(slot 'Panel -X current' "$(value "$(newest "$config" 4)" 0.5)")" \
        "$(slot 'Panel +Y current' "$(value "$(newest "$config" 5)" "$factor")")" \
        "$(slot 'Panel -Y current' "$(value "$(newest "$config" 6)" 0.5)")" | sed 's/ *$//')
    WANT[6]=$(printf '%s%s' "$(slot 'Panel +Z current' "$(value "$(newest "$config" 7)" 0.5)")" \
        "$(slot 'Panel -Z current' "$(value "$(newest "$config" 8)" 0.5)")" | sed 's/ *$//')
    WANT[25]="orb5mon  | 9600 baud | com1 | ${name/-/- } | PCE  | ARCHIVE ON  | LINK DOWN"
    wait_for "$1" screen_rows || fail "$config shown: rows 1 5 6 25 are"$'\n'"$(row 1)"$'\n'"$(row 5)"$'\n'"$(row 6)"$'\n'"$(row 25)"$'\n'"wanted"$'\n'"${WANT[1]}"$'\n'"${WANT[5]}"$'\n'"${WANT[6]}"$'\n'"${WANT[25]}"
}
shows 90 "${SATS[0]}"
tm send-keys -t orb Tab
shows 20 "${SATS[1]}"
tm send-keys -t orb Tab
shows 20 "${SATS[0]}"

quit_monitor
echo "PASS: $SENT frames of two satellites in $LENGTH s"
