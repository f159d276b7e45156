#!/bin/bash
# Idle cost of orb5mon: the monitor, live on a silent pseudo-terminal in an 80x25 tmux
# pane, waits 20 seconds beside `sleep` (the anchor, measured over the same window).
# For each: CPU time of all its threads (from /proc/<pid>/task/*/schedstat, in ns) as a
# share of one core, and wake-ups a second (context switches of all its threads). The
# monitor must stay under 0.05% of a core; an idle monitor has no periodic wake-up.
# usage: bench/monitor_idle_bench.sh [BUILD_DIR]   (default build)
ORB_SRC=$(cd "$(dirname "$0")/.." && pwd)
ORB_BIN=$(cd "${1:-$ORB_SRC/build}" && pwd)
export ORB_SRC ORB_BIN
source "$ORB_SRC/tests/e2e/monitor_lib.sh"

SECONDS_IDLE=20
start_pty port
run_monitor idle "$(cat "$WORK/port.path")" "$CFG_DIR"
# shellcheck disable=SC2317  # called through wait_for
shown() { row idle 25 | grep -q '^orb5mon  |'; }
wait_for 10 shown || { echo "orb5mon did not start"; screen idle; exit 1; }
sleep 100 &
ANCHOR=$!
E2E_PIDS+=("$ANCHOR")
sleep 1
PID=$(cat "$WORK/idle.pid")

cpu_ns() {  # run time of every thread of process $1
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {print s + 0}'
}
wakeups() {  # voluntary and involuntary context switches of every thread of process $1
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s + 0}'
}
m_cpu=$(cpu_ns "$PID"); m_wake=$(wakeups "$PID")
a_cpu=$(cpu_ns "$ANCHOR"); a_wake=$(wakeups "$ANCHOR")
sleep "$SECONDS_IDLE"
m_cpu=$(($(cpu_ns "$PID") - m_cpu)); m_wake=$(($(wakeups "$PID") - m_wake))
a_cpu=$(($(cpu_ns "$ANCHOR") - a_cpu)); a_wake=$(($(wakeups "$ANCHOR") - a_wake))
keys idle q
check_end idle 0

awk -v mc="$m_cpu" -v mw="$m_wake" -v ac="$a_cpu" -v aw="$a_wake" -v s="$SECONDS_IDLE" 'BEGIN {
    mp = 100 * mc / 1e9 / s; ap = 100 * ac / 1e9 / s
    printf "idle over %d s, all threads:\n", s
    printf "  orb5mon on a silent port: %.4f%% of one core, %.2f wake-ups a second (goal < 0.05%%)\n", mp, mw / s
    printf "  sleep (anchor):           %.4f%% of one core, %.2f wake-ups a second\n", ap, aw / s
    exit !(mp < 0.05)
}' || fail "idle cost at or above 0.05% of one core"
finish
