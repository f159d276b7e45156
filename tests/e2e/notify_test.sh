#!/usr/bin/env bash
# The service manager's notifications on a socket of the test's own: READY=1 once the
# port is set up, with the status; watchdog pings at half WATCHDOG_USEC while frames come
# from orbsim, and the status following the packets; no ping while the receive loop is
# held up (the dump key writing to a named pipe that nobody reads), pings again once it
# goes on; a socket nobody reads, beside which every frame is archived all the same.
# systemd-analyze verify of the unit is in service_test.sh.
. "$(dirname "$0")/orbsim_lib.sh"

python3 "$ORB_SRC/tests/e2e/notify_socket.py" "$WORK/notify" "$WORK/notes" &
E2E_PIDS+=($!)
wait_for 10 test -S "$WORK/notify" || fail "the socket was not made"
E2E_LOGS+=("$WORK/notes")

mkdir -p "$WORK/data" "$WORK/home"
mkfifo "$WORK/data/spool.tlm"
start_sim --seed 2 --duration 0 --interval 0.25 --pty
start_monitor "COM1=$(head -1 "$WORK/sim.out")" "SATDATA=$WORK/data" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "NOTIFY_SOCKET=$WORK/notify" "WATCHDOG_USEC=1000000" --

pings() { grep -c ' WATCHDOG=1$' "$WORK/notes" || true; }
pings_at_least() { [ "$(pings)" -ge "$1" ]; }
wait_for 10 pings_at_least 6 || fail "no pings: $(cat "$WORK/notes")"
first=$(head -1 "$WORK/notes" | cut -d' ' -f2-)
[ "$first" = "READY=1|STATUS=link up, 0 packets today, no packet yet" ] || fail "first: $first"
grep -qE ' STATUS=link up, [0-9]+ packets today, last packet 20[0-9-]{8}T[0-9:]{8}Z$' "$WORK/notes" ||
    fail "no status of packets: $(cat "$WORK/notes")"

# Held up: the dump key opens the pipe, which waits for a reader. The last ping is then
# older than the interval; none comes in four seconds.
tm send-keys -t orb d
quiet_for() {
    python3 - "$WORK/notes" "$1" <<'PY'
import sys, time
last = [float(l.split()[0]) for l in open(sys.argv[1]) if l.rstrip().endswith(" WATCHDOG=1")][-1]
sys.exit(0 if time.monotonic() - last > float(sys.argv[2]) else 1)
PY
}
wait_for 10 quiet_for 0.8 || fail "pings go on while the loop is held up: $(tail -3 "$WORK/notes")"
held=$(pings)
wait_for 4 pings_at_least $((held + 1)) && fail "a ping while the loop was held up: $(tail -3 "$WORK/notes")"
# A reader takes the dump: the loop goes on, and so do the pings.
cat "$WORK/data/spool.tlm" > "$WORK/dump" &
E2E_PIDS+=($!)
wait_for 10 test -s "$WORK/dump" || fail "the dump was not written"
wait_for 10 pings_at_least $((held + 4)) || fail "no pings after the loop went on"
quit_monitor

# Pings never come sooner than half the interval, and the time held up shows as one gap
# of the four seconds watched. How late a ping may come on a busy machine is not judged
# here: the pings before and after the hold were waited for above.
python3 - "$WORK/notes" <<'PY' || fail "ping times: $(grep WATCHDOG "$WORK/notes")"
import sys
times = [float(l.split()[0]) for l in open(sys.argv[1]) if l.rstrip().endswith(" WATCHDOG=1")]
gaps = [b - a for a, b in zip(times, times[1:])]
assert any(g >= 4.0 for g in gaps), gaps  # the time held up
assert all(g >= 0.45 for g in gaps), gaps
PY

# A socket bound and never read: its queue is full after a few datagrams, and from then
# on every notification is skipped, never waited for. Pings due every 10 ms fill it at
# once; every frame of the pass is archived all the same, and the monitor ends normally.
tm kill-server 2>/dev/null || true
rm -f "$WORK/status"
python3 - "$WORK/deaf" <<'PY' &
import os, socket, sys, time
path = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
deadline = time.monotonic() + 120
while time.monotonic() < deadline and not os.path.exists(path + ".stop"):
    time.sleep(0.05)
# What the queue held at the end, for the test to see that it was full.
s.setblocking(False)
n = 0
try:
    while s.recv(4096):
        n += 1
except BlockingIOError:
    pass
open(path + ".queued", "w").write("%d\n" % n)
PY
E2E_PIDS+=($!)
wait_for 10 test -S "$WORK/deaf" || fail "the deaf socket was not made"
mkdir "$WORK/deaf-data"
start_sim --seed 3 --duration 3 --interval 0.05 --pty --log "$WORK/deaf.log"
start_monitor "COM1=$(head -1 "$WORK/sim.out")" "SATDATA=$WORK/deaf-data" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "NOTIFY_SOCKET=$WORK/deaf" "WATCHDOG_USEC=20000" -- /a
sim_ended
sent=$(sed -n 's/^orbsim: \([0-9]*\) good frames sent$/\1/p' "$WORK/sim.err")
[ "$sent" -ge 20 ] || fail "only $sent good frames sent"
wait_for 20 has_files "$WORK/deaf-data" || fail "no archive beside the deaf socket"
archive=$(one_archive "$WORK/deaf-data")
wait_for 20 size_at_least "$archive" $((sent * 56)) ||
    fail "archive stuck beside the deaf socket: $(stat -c %s "$archive") bytes of $((sent * 56))"
quit_monitor
listing_samples "$archive" > "$WORK/deaf.got"
cmp "$WORK/deaf.got" "$WORK/deaf.log" || fail "listing differs: $(diff "$WORK/deaf.got" "$WORK/deaf.log" | head)"
touch "$WORK/deaf.stop"
wait_for 10 test -s "$WORK/deaf.queued" || fail "the deaf socket did not end"
queued=$(cat "$WORK/deaf.queued")
max=$(cat /proc/sys/net/unix/max_dgram_qlen 2>/dev/null || echo 10)
# The queue was full (the monitor went on past it); far more pings were due than it held.
if [ "$queued" -lt "$max" ] || [ "$queued" -ge 100 ]; then
    fail "$queued notifications queued (room for $max)"
fi
echo PASS
