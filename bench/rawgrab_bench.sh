#!/bin/bash
# rawgrab's speed and idle cost.
# 1. A pseudo-terminal fed as fast as it takes bytes for 10 seconds while rawgrab
#    captures, its echo going to /dev/null, then to a terminal: every byte in the file,
#    in order, at no less than 1 MB/s (the echo of a loop turn is one write).
# 2. rawgrab idle on a silent line in a tmux pane for 10 seconds: its user and system
#    time (from /proc/<pid>/stat) under 1% of one core.
# usage: bench/rawgrab_bench.sh [BUILD_DIR]   (default build)
set -u
ORB_SRC=$(cd "$(dirname "$0")/.." && pwd)
ORB_BIN=$(cd "${1:-$ORB_SRC/build}" && pwd)
RAWGRAB="$ORB_BIN/capture/rawgrab"
FEED="$ORB_BIN/bench/rawgrab_feed"
WORK=$(mktemp -d)
SOCK="rawgrab_bench_$$"
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() { tmux -L "$SOCK" kill-server 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
status=0
export ORB_LOCK_DIR="$WORK"

out=$("$FEED" "$RAWGRAB" 10 "$WORK/fast.raw" null) || status=1
echo "$out"
rate=$(echo "$out" | sed -n 's/.* = \([0-9.]*\) MB\/s.*/\1/p')
awk -v r="${rate:-0}" 'BEGIN { exit !(r >= 1) }' || { echo "FAIL: below 1 MB/s"; status=1; }
out=$("$FEED" "$RAWGRAB" 10 "$WORK/tty.raw" tty) || status=1
echo "$out"
rate=$(echo "$out" | sed -n 's/.* = \([0-9.]*\) MB\/s.*/\1/p')
awk -v r="${rate:-0}" 'BEGIN { exit !(r >= 1) }' || { echo "FAIL: below 1 MB/s with a terminal"; status=1; }
rm -f "$WORK"/*.raw

SECONDS_IDLE=10
tmux -L "$SOCK" new-session -d -x 80 -y 25 -n dev 'sleep 100000' || exit 1
DEV=$(tmux -L "$SOCK" display -p -t dev '#{pane_tty}')
tmux -L "$SOCK" new-window -d -n idle -c "$WORK" \
    "COM1='$DEV' '$RAWGRAB' 9600 1 idle.raw & echo \$! > '$WORK/pid'; wait"
for _ in $(seq 100); do
    tmux -L "$SOCK" capture-pane -p -t idle | grep -q "Type any key" && break
    sleep 0.05
done
PID=$(cat "$WORK/pid")
cpu_ticks() { sed 's/^.*) //' "/proc/$PID/stat" | awk '{print $12 + $13}'; }
start=$(cpu_ticks)
sleep "$SECONDS_IDLE"
end=$(cpu_ticks)
tmux -L "$SOCK" send-keys -t idle q
hz=$(getconf CLK_TCK)
awk -v d=$((end - start)) -v hz="$hz" -v s="$SECONDS_IDLE" 'BEGIN {
    pct = 100 * d / hz / s
    printf "rawgrab idle on a silent port: %d ticks in %d s = %.2f%% of one core (goal < 1%%)\n", d, s, pct
    exit !(pct < 1)
}' || { echo "FAIL: idle cost at or above 1% of one core"; status=1; }
exit $status
