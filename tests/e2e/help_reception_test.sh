#!/usr/bin/env bash
# A pass from orbsim at 9600 baud, 10 frames a second, received by orb5mon /a over a
# pseudo-terminal with the help screen up for 30 s in the middle (four times what the
# receive ring holds at that rate), then d and w pressed while frames keep coming: the
# help screen stays as drawn until its key, the page after it shows the newest packet,
# the statistics page counts no ring overflow, and the archive, listed by orbconv,
# holds exactly the samples of every frame orbsim sent.
. "$(dirname "$0")/orbsim_lib.sh"

mkdir "$WORK/data"
start_sim --pty --link "$WORK/com1" --seed 8 --baud 9600 --interval 0.1 --duration 40 \
    --log "$WORK/sent.log"
start_monitor "COM1=$WORK/com1" "SATDATA=$WORK/data" -- /a

# hms: the heading's packet time (row 1) as seconds of the day.
hms() {
    row 1 | sed -n 's/.*Dec 20 \([0-9][0-9]\):\([0-9][0-9]\):\([0-9][0-9]\).*/\1 \2 \3/p' |
        awk '{ print $1 * 3600 + $2 * 60 + $3 }'
}
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval '[ -n "$(hms)" ] && [ "$(hms)" -ge $((21 * 3600 + 5 * 60 + 2)) ]' ||
    fail "no frames shown"
before=$(hms)

tm send-keys -t orb h
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval '[ "$(row 18)" = "Any key to continue..." ]' || fail "no help screen"
tm capture-pane -p -t orb > "$WORK/help.first"
# The help screen's length is the test: 30 s of frames that nothing may lose.
sleep 30
tm capture-pane -p -t orb > "$WORK/help.last"
cmp -s "$WORK/help.first" "$WORK/help.last" ||
    fail "the help screen changed while up: $(diff "$WORK/help.first" "$WORK/help.last")"

# Its key ends it and is no command (s, the status page key elsewhere, changes no page
# here): the page comes back with the packet that came last, 30 s after the one shown
# before.
tm send-keys -t orb s
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval '[ -n "$(hms)" ]' || fail "no page after the help"
after=$(hms)
[ $((after - before)) -ge 29 ] || fail "the page after the help shows $after, before it $before"
[ "$(row 1 | cut -c1-12)" = "  Page =   0" ] || fail "the help's key was taken as a command: $(row 1)"

tm send-keys -t orb f
want=$(printf ' %-30s%29s' "Driver: receive ring overflows" 0)
wait_for 10 screen_has "Driver: receive ring overflows" || fail "no statistics page"
screen_has "$want" || fail "ring overflows: $(tm capture-pane -p -t orb | grep 'ring overflows')"
tm send-keys -t orb Escape

# d and w while frames come, each written whole; each key once the one before has
# written its file (the dump's file written anew, the report's grown).
# stamp FILE: the time of the file's last change, to the nanosecond, and its size.
stamp() { stat -c '%.9Y %s' "$1" 2>/dev/null || true; }
# written FILE STAMP: FILE holds something and has changed since STAMP.
# shellcheck disable=SC2317  # called through wait_for
written() { [ -s "$1" ] && [ "$(stamp "$1")" != "$2" ]; }
for k in d w d w; do
    case $k in d) f=$WORK/data/spool.tlm ;; w) f=$WORK/cfgspool ;; esac
    was=$(stamp "$f")
    tm send-keys -t orb "$k"
    wait_for 10 written "$f" "$was" || fail "key $k wrote no $f"
done

sim_ended
sent=$(sed -n 's/^orbsim: \([0-9]*\) good frames sent$/\1/p' "$WORK/sim.err")
archive=$(find "$WORK/data" -name "*.5tp")
wait_for 10 size_at_least "$archive" $((sent * 56)) || fail "archive short: $(stat -c %s "$archive") bytes for $sent frames"
tm send-keys -t orb f
wait_for 10 screen_has "$want" || fail "ring overflows: $(tm capture-pane -p -t orb | grep 'ring overflows')"
quit_monitor
listing_samples "$archive" > "$WORK/got"
cmp -s "$WORK/got" "$WORK/sent.log" || fail "listing differs: $(diff "$WORK/got" "$WORK/sent.log" | head)"
echo PASS
