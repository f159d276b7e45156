#!/bin/bash
# Soak run of orb5mon with its outputs on: 100 frames a second from orbsim through a
# pseudo-terminal to `orb5mon /a` in an 80x25 tmux pane, with the KISS server (one
# client reading it) and MQTT (a mosquitto broker of the script's own on a free loopback
# port, one subscriber) on, for SOAK_SECONDS (default 900). Prints the frames sent,
# archived, passed to the KISS client and published, the ring overflows of the
# statistics page, then `RESULT soak_share: ...`. Fails unless the archive, listed by
# orbconv, equals orbsim's log frame for frame and the ring never overflowed. Not part
# of make test.
# usage: [SOAK_SECONDS=N] bench/soak_share_bench.sh [BUILD_DIR]   (default build/release)
ORB_SRC=$(cd "$(dirname "$0")/.." && pwd)
ORB_BIN=$(cd "${1:-$ORB_SRC/build/release}" && pwd)
export ORB_SRC ORB_BIN
source "$ORB_SRC/tests/e2e/monitor_lib.sh"

SOAK=${SOAK_SECONDS:-900}
ORBSIM=$ORB_BIN/simulator/orbsim
ORBCONV=$ORB_BIN/converter/orbconv
need "$ORBSIM" "$ORBCONV"
command -v mosquitto >/dev/null || PATH=$PATH:/usr/sbin
{ command -v mosquitto >/dev/null && command -v mosquitto_sub >/dev/null; } ||
    fail "mosquitto and mosquitto_sub are needed (apt-get install mosquitto mosquitto-clients)"
# The tmux session of monitor_lib.sh ends after 170 s: this one lasts the whole soak.
tm kill-server 2>/dev/null || true
tm -f "$WORK/tmux.conf" new-session -d -s orb -x 80 -y 25 "sleep $((SOAK + 120))" ||
    fail "tmux did not start"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
MPORT=$(free_port)
KPORT=$(free_port)
mosquitto -p "$MPORT" > "$WORK/broker.log" 2>&1 &
E2E_PIDS+=($!)
E2E_LOGS+=("$WORK/broker.log")
wait_for 10 mosquitto_pub -h 127.0.0.1 -p "$MPORT" -t ready -m ready || fail "the broker did not start"
mosquitto_sub -h 127.0.0.1 -p "$MPORT" -q 1 -t 'orbtools/+/packet' > "$WORK/mqtt.txt" 2>/dev/null &
E2E_PIDS+=($!)
printf 'callsign = N0CALL\nkiss_server = 127.0.0.1:%s\nmqtt = 127.0.0.1:%s\n' "$KPORT" "$MPORT" \
    > "$WORK/station.cfg"
mkdir -p "$WORK/data" "$WORK/home"

"$ORBSIM" --pty --seed 11 --interval 0.01 --baud 230400 --duration "$SOAK" \
    --log "$WORK/sim.log" > "$WORK/sim.out" 2> "$WORK/sim.err" &
SIM=$!
E2E_PIDS+=("$SIM")
E2E_LOGS+=("$WORK/sim.err")
wait_for 10 test -s "$WORK/sim.out" || fail "orbsim printed no port"
{
    echo "cd '$WORK'"
    printf "exec env -u COMIN -u NO_COLOR COM1=%q SATCFG=%q SATDATA=%q ORBSTATION=%q HOME=%q XDG_CONFIG_HOME=%q %q /a > %q 2> %q\n" \
        "$(head -1 "$WORK/sim.out")" "$CFG_DIR" "$WORK/data" "$WORK/station.cfg" "$WORK/home" \
        "$WORK/home" "$ORB5MON" "$WORK/mon.out" "$WORK/mon.err"
} > "$WORK/mon.sh"
E2E_LOGS+=("$WORK/mon.err")
tm new-window -d -t orb -n soak "bash '$WORK/mon.sh'; echo \$? > '$WORK/mon.rc'; sleep 60"

# The KISS client: counts the frames (the bytes between two FENDs) until the server
# closes or the soak has long ended.
python3 - "$KPORT" "$WORK/kiss.count" "$((SOAK + 60))" <<'EOF' &
import socket, sys, time
port, out, limit = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
end = time.monotonic() + limit
while True:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=1)
        break
    except OSError:
        if time.monotonic() > end:
            sys.exit(1)
        time.sleep(0.1)
frames, inside = 0, False
s.settimeout(1)
while time.monotonic() < end:
    try:
        data = s.recv(65536)
    except socket.timeout:
        data = None
    if data == b"":
        break
    for b in data or b"":
        if b == 0xC0:
            frames += inside
            inside = False
        else:
            inside = True
    with open(out, "w") as f:
        f.write("%d\n" % frames)
EOF
E2E_PIDS+=($!)

# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 20 eval '[ -n "$(find "$WORK/data" -mindepth 1 -maxdepth 1)" ]' || fail "no archive after 20 s"
echo "soak of ${SOAK} s at 100 frames a second, KISS server and MQTT on"
SECONDS=0
wait "$SIM"
echo "orbsim ended after ${SECONDS} s"
sent=$(sed -n 's/^orbsim: \([0-9]*\) good frames sent$/\1/p' "$WORK/sim.err")
ARCHIVE=$(find "$WORK/data" -mindepth 1 -maxdepth 1 | sort | head -1)
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval '[ "$(stat -c %s "$ARCHIVE")" -ge $((sent * 56)) ]' || true

# The statistics page: its ring overflow count.
tm send-keys -t orb:soak f
wait_for 10 eval 'tm capture-pane -p -t orb:soak | grep -q "receive ring overflows"' || fail "no statistics page"
overflows=$(tm capture-pane -p -t orb:soak | sed -n 's/.*receive ring overflows  *\([0-9][0-9]*\).*/\1/p' | head -1)
tm capture-pane -p -t orb:soak > "$WORK/stats.txt"
tm send-keys -t orb:soak q
wait_for 10 test -s "$WORK/mon.rc" || fail "orb5mon did not end"

(cd "$WORK" && "$ORBCONV" "$ARCHIVE" "$WORK/listing.txt" > /dev/null) || fail "orbconv"
tr -d '\r' < "$WORK/listing.txt" |
    awk '/^\$T / { t = $2; next } /^\$/ { next } { sub(",", ""); print t, $1, $2 }' > "$WORK/got.txt"
records=$(( $(stat -c %s "$ARCHIVE") / 56 ))
kiss=$(cat "$WORK/kiss.count" 2>/dev/null || echo 0)
published=$(wc -l < "$WORK/mqtt.txt")
echo "frames sent by orbsim $sent, records archived $records, frames to the KISS client $kiss, MQTT messages $((published))"
echo "ring overflows on the statistics page: ${overflows:-?}"
same=no
cmp -s "$WORK/got.txt" "$WORK/sim.log" && same=yes
echo "RESULT soak_share: ${SOAK} s, sent $sent, archived $records, archive equals log: $same, ring overflows ${overflows:-?}"
[ "$same" = yes ] || fail "the archive differs from orbsim's log: $(diff "$WORK/got.txt" "$WORK/sim.log" | head -5)"
[ "${overflows:-x}" = 0 ] || fail "ring overflows: ${overflows:-none shown}"$'\n'"$(cat "$WORK/stats.txt")"
finish
