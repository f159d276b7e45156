#!/usr/bin/env bash
# A live pass from orbsim at 9600 baud, with faults mixed in, received by orb5mon /a over
# a pseudo-terminal (the TNC started by the monitor) and over TCP: the archive converted
# by orbconv lists exactly the samples of the good frames orbsim sent, in order; with two
# satellites on the line, exactly those of the monitor's own.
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

# Two satellites on one line, each of its configuration: a monitor of one of them
# archives exactly that satellite's part of the log, the other's frames foreign to it.
mkdir "$WORK/satcfg" "$WORK/two"
cp "$ORB_SRC/examples/orb5mon.cfg" "$ORB_SRC/examples/orb5mon.lim" "$WORK/satcfg/"
{ echo "o source = QUILL3-11"; cat "$ORB_SRC/examples/orb5mon.cfg"; } > "$WORK/satcfg/quill3.cfg"
SATCFG=$WORK/satcfg start_sim --seed 4 --duration 4 --interval 0.25 --log "$WORK/two.log" \
    --satellite quill3 --satellite orb5mon --pty
start_monitor "COM1=$(head -1 "$WORK/sim.out")" "SATDATA=$WORK/two" -- /a
sim_ended
awk '$1 == "orb5mon" { print $2, $3, $4 }' "$WORK/two.log" > "$WORK/two.orb5mon"
frames=$(( $(wc -l < "$WORK/two.orb5mon") / 23 ))
others=$(( $(grep -c '^quill3 ' "$WORK/two.log") / 23 ))  # in turn with them: one more or less
{ [ "$frames" -ge 8 ] && [ "$others" -ge $(( frames - 1 )) ] && [ "$others" -le $(( frames + 1 )) ]; } ||
    fail "two satellites: $(cut -d' ' -f1 "$WORK/two.log" | uniq -c)"
wait_for 20 has_files "$WORK/two" || fail "two satellites: no archive"
archive=$(one_archive "$WORK/two")
wait_for 20 size_at_least "$archive" $(( frames * 56 )) || fail "two satellites: archive short"
quit_monitor
listing_samples "$archive" > "$WORK/two.got"
cmp "$WORK/two.got" "$WORK/two.orb5mon" || fail "two satellites: $(diff "$WORK/two.got" "$WORK/two.orb5mon" | head)"
echo PASS
