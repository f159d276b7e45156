#!/usr/bin/env bash
# A live pass from orbsim at 9600 baud, with faults mixed in, received by orb5mon /a over
# a pseudo-terminal (the TNC started by the monitor) and over TCP: the archive converted
# by orbconv lists exactly the samples of the good frames orbsim sent, in order.
. "$(dirname "$0")/orbsim_lib.sh"

# live_pass NAME COM1-FROM-OUTPUT ORBSIM-ARGS...
live_pass() {
    local name=$1; shift
    mkdir "$WORK/$name"
    start_sim --seed 4 --duration 4 --interval 0.25 --log "$WORK/$name.log" \
        --bad-check 0.1 --other 0.1 --noise 0.2 --escapes 0.2 --drop-byte 0.1 --breaks 0.1 "$@"
    start_monitor "COM1=$(head -1 "$WORK/sim.out")" "SATDATA=$WORK/$name" -- /a
    sim_ended
    local sent
    sent=$(sed -n 's/^orbsim: \([0-9]*\) good frames sent$/\1/p' "$WORK/sim.err")
    [ "$sent" -ge 8 ] || fail "$name: only $sent good frames sent"
    [ "$(wc -l < "$WORK/$name.log")" = $(( sent * 23 )) ] || fail "$name: log of $sent frames"
    wait_for 20 has_files "$WORK/$name" || fail "$name: no archive"
    local archive
    archive=$(one_archive "$WORK/$name")
    wait_for 20 size_at_least "$archive" $(( sent * 56 )) || fail "$name: archive short"
    quit_monitor
    listing_samples "$archive" > "$WORK/$name.got"
    cmp "$WORK/$name.got" "$WORK/$name.log" || fail "$name: listing differs: $(diff "$WORK/$name.got" "$WORK/$name.log" | head)"
    tm kill-server 2>/dev/null || true
    rm -f "$WORK/status"
}

live_pass pty --pty
grep -q 'cmd:kiss on' "$WORK/sim.out" && fail "echo on standard output"
live_pass tcp --tcp 127.0.0.1:0
echo PASS
