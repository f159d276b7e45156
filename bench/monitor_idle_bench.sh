#!/bin/bash
# Idle cost of orb5mon: the monitor, live on a silent pseudo-terminal in an 80x25 tmux
# pane, waits 10 seconds; its user and system time over them (from /proc/<pid>/stat)
# must stay under 1% of one core.
# usage: bench/monitor_idle_bench.sh [BUILD_DIR]   (default build)
ORB_SRC=$(cd "$(dirname "$0")/.." && pwd)
ORB_BIN=$(cd "${1:-$ORB_SRC/build}" && pwd)
export ORB_SRC ORB_BIN
source "$ORB_SRC/tests/e2e/monitor_lib.sh"

SECONDS_IDLE=10
start_pty port
run_monitor idle "$(cat "$WORK/port.path")" "$CFG_DIR"
shown() { row idle 25 | grep -q '^orb5mon  |'; }
wait_for 10 shown || { echo "orb5mon did not start"; screen idle; exit 1; }
sleep 1
PID=$(cat "$WORK/idle.pid")

cpu_ticks() {  # utime + stime, fields 14 and 15 after the command name
    sed 's/^.*) //' "/proc/$PID/stat" | awk '{print $12 + $13}'
}
wakeups() {  # voluntary context switches of the main thread: its sleeps in poll()
    awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$PID/task/$PID/status"
}
start=$(cpu_ticks)
start_wakes=$(wakeups)
sleep "$SECONDS_IDLE"
end=$(cpu_ticks)
end_wakes=$(wakeups)
keys idle q
check_end idle 0

hz=$(getconf CLK_TCK)
awk -v d=$((end - start)) -v w=$((end_wakes - start_wakes)) -v hz="$hz" -v s="$SECONDS_IDLE" 'BEGIN {
    pct = 100 * d / hz / s
    printf "orb5mon idle on a silent port: %d ticks in %d s = %.2f%% of one core (goal < 1%%), %d wake-ups a second\n", d, s, pct, w / s
    exit !(pct < 1)
}' || fail "idle cost at or above 1% of one core"
finish
