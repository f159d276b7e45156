#!/usr/bin/env bash
# rawgrab captures a pass from orbsim on a pseudo-terminal (its TNC already in KISS mode,
# as nothing starts it); orb5mon /r replays the capture and archives exactly the good
# frames orbsim sent, listed by orbconv.
. "$ORB_SRC/tests/e2e/orbsim_lib.sh"

start_sim --pty --kiss-on --seed 6 --duration 3 --interval 0.25 --log "$work/sent.log" --other 0.2 --bad-check 0.2 --noise 0.2
tmux -L "$sock" -f /dev/null new-session -d -s orb -x 80 -y 25 \
    "cd $work && COM1=$(head -1 "$work/sim.out") $rawgrab 9600 1 $work/capture.raw > $work/grab.out 2>&1; echo \$? > $work/grab.status"
sim_ended
tmux -L "$sock" send-keys -t orb x
wait_for 10 test -s "$work/grab.status" || fail "rawgrab did not end"
[ "$(cat "$work/grab.status")" = 0 ] || fail "rawgrab status $(cat "$work/grab.status")"
tmux -L "$sock" kill-server 2>/dev/null || true
[ "$(wc -l < "$work/sent.log")" -ge 115 ] || fail "few samples sent"

mkdir "$work/data"
start_monitor "SATDATA=$work/data" -- /a "/r$work/capture.raw"
wait_for 10 has_files "$work/data" || fail "no archive"
archive=$(one_archive "$work/data")
wait_for 10 size_at_least "$archive" $(( $(wc -l < "$work/sent.log") / 23 * 56 )) || fail "archive short"
quit_monitor
listing_samples "$archive" > "$work/got"
cmp "$work/got" "$work/sent.log" || fail "listing differs: $(diff "$work/got" "$work/sent.log" | head)"
echo PASS
