#!/usr/bin/env bash
# The statistics page updating while frames arrive on a pseudo-terminal, and the history
# graph of the battery voltage: with the PC's graphics characters as Unicode under a
# UTF-8 locale, and with their ASCII stand-ins under LANG=C.
. "$(dirname "$0")/kiss_lib.sh"
export LC_ALL=C.UTF-8  # the tmux server's own locale, so that it keeps what it is sent

T1=1797800700  # 2026-12-20 21:05:00 UTC

# frames N FILE: N good frames a minute apart, the battery voltage rising.
frames() {
    : > "$2"
    for i in $(seq 0 $(($1 - 1))); do
        "$kissframe" $((T1 + 60 * i)) 0x2000 $((900 + 40 * i)) >> "$2"
    done
}

# stats_row LABEL FIGURE: the statistics page shows LABEL with FIGURE.
stats_row() {
    tm capture-pane -p -t orb | grep -qE "^ $1 +$2\$"
}

session() {  # session LOCALE-ENV...: a run of the monitor on a fresh peer
    rm -f "$WORK/slave" "$WORK/received" "$WORK/status" "$WORK"/send-*
    start_peer pty
    start_monitor "COM1=$(cat "$WORK/slave")" "$@" --
    wait_for 10 screen_has "orb5mon  | 19200 baud" || fail "no status line"
}

# UTF-8: the statistics page counts frames as they come, then the graph.
session LANG=C.UTF-8 LC_ALL=C.UTF-8
tm send-keys -t orb f
wait_for 10 screen_has "Link statistics: KISS/AX.25 link" || fail "no statistics page"
frames 3 "$WORK/f1"
send f1 "$WORK/f1"
wait_for 10 stats_row "Telemetry packets accepted" 3 || fail "statistics: 3 packets not shown"
"$kissframe" -x $((T1 + 200)) 0x2000 4000 > "$WORK/bad"
frames 6 "$WORK/f2"
tail -c +$(($(wc -c < "$WORK/f1") + 1)) "$WORK/f2" > "$WORK/f2-rest"
cat "$WORK/bad" "$WORK/f2-rest" > "$WORK/f2-send"
send f2 "$WORK/f2-send"
wait_for 10 stats_row "KISS frames" 7 || fail "statistics: 7 frames not shown"
stats_row "Telemetry packets accepted" 6 || fail "statistics: 6 packets not shown"
stats_row "Rejected: packet check failed" 1 || fail "statistics: the bad check not counted"
tm send-keys -t orb g
wait_for 10 screen_has "Battery voltage  ch  0     6 samples" || fail "no graph of channel 0"
screen_has "│" || fail "graph: no Unicode axis"
tm capture-pane -p -t orb | grep -qE '[▄▀█]' || fail "graph: no half blocks"
screen_has "UTC 21:05" || fail "graph: no time axis"
tm send-keys -t orb Escape
wait_for 10 screen_has "Battery voltage      5.37" || fail "Esc did not return to page 0"
tm send-keys -t orb q
ended_normally
tm kill-server 2>/dev/null || true
kill "${E2E_PIDS[-1]}" 2>/dev/null || true  # this session's peer, by its process id
wait "${E2E_PIDS[-1]}" 2>/dev/null || true

# LANG=C: the same graph in ASCII stand-ins, nothing beyond ASCII on the screen.
session LANG=C LC_ALL=C
frames 6 "$WORK/f3"
send f3 "$WORK/f3"
wait_for 10 screen_has "Battery voltage      5.37" || fail "LANG=C: frames not shown"
tm send-keys -t orb g
wait_for 10 screen_has "Battery voltage  ch  0     6 samples" || fail "LANG=C: no graph"
tm capture-pane -p -t orb | grep -qE '^ +[0-9.]+\+' || fail "LANG=C: no '+' value ticks"
tm capture-pane -p -t orb | grep -q '#' || fail "LANG=C: no '#' line"
tm capture-pane -p -t orb | LC_ALL=C grep -q '[^[:print:][:space:]]' && fail "LANG=C: bytes beyond ASCII"
tm send-keys -t orb q
ended_normally
echo PASS
