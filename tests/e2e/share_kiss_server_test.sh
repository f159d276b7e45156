#!/usr/bin/env bash
# The station's KISS-over-TCP server: orb5mon on a pseudo-terminal TNC hands every frame
# (a good one, one that fails the packet check, one with escaped bytes, a long burst) to
# two loopback clients byte for byte and in order; a client that stops reading is
# dropped while the other gets everything and the screen goes on; a client that comes in
# the middle of the burst gets whole frames only.
. "$(dirname "$0")/kiss_lib.sh"

start_client() {
    python3 "$ORB_SRC/tests/e2e/kiss_client.py" "$WORK" "$@" &
    E2E_PIDS+=($!)
}

T1=1797800700
PORT=$(free_port) || fail "no free loopback port"
printf ': a station with a KISS server\ncallsign = N0CALL\nkiss_server = %s\n' "$PORT" > "$WORK/station.cfg"
mkdir -p "$WORK/home"
start_peer pty
start_monitor "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" --
printf '\rkiss on\rrestart\r' > "$WORK/expect-start"
wait_for 10 received_is "$WORK/expect-start" || fail "the TNC start commands"

start_client a "$PORT"
start_client b "$PORT"
start_client s "$PORT" --stall
for c in a b s; do
    wait_for 10 test -e "$WORK/client-$c.up" || fail "client $c did not connect"
done

# A first frame: once both readers have it whole, they are served.
"$kissframe" $T1 0x2000 1000 > "$WORK/f0"
send f0 "$WORK/f0"
wait_for 10 cmp -s "$WORK/client-a" "$WORK/f0" || fail "client a: $(od -An -tx1 "$WORK/client-a")"
wait_for 10 cmp -s "$WORK/client-b" "$WORK/f0" || fail "client b: $(od -An -tx1 "$WORK/client-b")"

# A good frame, one whose check fails, one with bytes that are escaped on the line.
"$kissframe" $((T1 + 1)) 0x2000 1010 2050 > "$WORK/f1"
"$kissframe" -x $((T1 + 2)) 0x2000 4000 > "$WORK/bad"
"$kissframe" $((T1 + 3)) 0x2000 0x00C0 0xDBDB 0xC0DB > "$WORK/esc"
cat "$WORK/f1" "$WORK/bad" "$WORK/esc" > "$WORK/f123"
send f123 "$WORK/f123"
wait_for 10 screen_has "Dec 20 21:05:03" || fail "the escaped frame not shown"

# A burst of long frames, far more than the stalled client's queue holds; a late client
# connects while it goes.
words=$(for i in $(seq 1 120); do printf '0x20%02X ' $((i % 64)); done)
# shellcheck disable=SC2086  # one word a sample
"$kissframe" $((T1 + 4)) 0x2000 $words > "$WORK/long"
for i in $(seq 1 100); do cat "$WORK/long"; done > "$WORK/chunk"
# Twenty chunks of a hundred frames, 50 ms apart, in the background.
(for i in $(seq -w 1 20); do send "burst$i" "$WORK/chunk"; sleep 0.05; done) &
feeder=$!
E2E_PIDS+=("$feeder")
wait_for 10 test -e "$WORK/send-burst05.sent" || fail "the burst did not start"
start_client c "$PORT"
wait "$feeder" || fail "the burst was not sent"
wait_for 10 test -e "$WORK/client-c.up" || fail "client c did not connect"

# The screen still follows the line.
"$kissframe" $((T1 + 9)) 0x2000 1020 > "$WORK/last"
send last "$WORK/last"
wait_for 20 screen_has "Dec 20 21:05:09" || fail "the last frame not shown"

cat "$WORK/f0" "$WORK/f123" > "$WORK/all"
for i in $(seq 1 20); do cat "$WORK/chunk"; done >> "$WORK/all"
cat "$WORK/last" >> "$WORK/all"
wait_for 20 cmp -s "$WORK/client-a" "$WORK/all" ||
    fail "client a: $(wc -c < "$WORK/client-a") bytes of $(wc -c < "$WORK/all"): $(cmp "$WORK/client-a" "$WORK/all")"
wait_for 10 cmp -s "$WORK/client-b" "$WORK/all" || fail "client b differs: $(cmp "$WORK/client-b" "$WORK/all")"

# The stalled client was dropped: once it reads, it finds the connection closed, after
# a whole-frame part of the stream.
touch "$WORK/read-s"
wait_for 20 test -e "$WORK/client-s.eof" || fail "the stalled client was not dropped"
got=$(wc -c < "$WORK/client-s")
[ "$got" -lt "$(wc -c < "$WORK/all")" ] || fail "the stalled client got everything"
cmp -s "$WORK/client-s" <(head -c "$got" "$WORK/all") || fail "the stalled client's bytes differ"

# The late client: whole frames from its first on, the tail of the stream.
wait_for 10 bash -c "[ -s '$WORK/client-c' ] && cmp -s <(tail -c \$(wc -c < '$WORK/client-c') '$WORK/all') '$WORK/client-c'" ||
    fail "client c: $(wc -c < "$WORK/client-c") bytes, not a tail of the stream"
python3 - "$WORK/client-c" "$WORK/long" "$WORK/last" <<'PY' || fail "client c did not start at a frame"
import sys
got, long, last = (open(p, "rb").read() for p in sys.argv[1:])
rest = got[:len(got) - len(last)]
assert got.endswith(last) and 0 < len(rest) < 2000 * len(long) and rest == long * (len(rest) // len(long))
PY

tm send-keys -t orb q
ended_normally
echo "PASS"
