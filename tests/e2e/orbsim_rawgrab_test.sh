#!/usr/bin/env bash
# rawgrab captures a pass from orbsim on a pseudo-terminal (its TNC already in KISS mode,
# as nothing starts it); orb5mon /r replays the capture and archives exactly the good
# frames orbsim sent, listed by orbconv.
. "$(dirname "$0")/orbsim_lib.sh"

start_sim --pty --kiss-on --seed 6 --duration 3 --interval 0.25 --log "$WORK/sent.log" --other 0.2 --bad-check 0.2 --noise 0.2
tm -f /dev/null new-session -d -s orb -x 80 -y 25 \
    "cd $WORK && COM1=$(head -1 "$WORK/sim.out") $rawgrab 9600 1 $WORK/capture.raw > $WORK/grab.out 2>&1; echo \$? > $WORK/grab.status"
sim_ended
tm send-keys -t orb x
wait_for 10 test -s "$WORK/grab.status" || fail "rawgrab did not end"
[ "$(cat "$WORK/grab.status")" = 0 ] || fail "rawgrab status $(cat "$WORK/grab.status")"
tm kill-server 2>/dev/null || true
[ "$(wc -l < "$WORK/sent.log")" -ge 115 ] || fail "few samples sent"

mkdir "$WORK/data"
start_monitor "SATDATA=$WORK/data" -- /a "/r$WORK/capture.raw"
wait_for 10 has_files "$WORK/data" || fail "no archive"
archive=$(one_archive "$WORK/data")
# shellcheck disable=SC2017  # whole records: 23 samples to a record of 56 bytes
wait_for 10 size_at_least "$archive" $(( $(wc -l < "$WORK/sent.log") / 23 * 56 )) || fail "archive short"
quit_monitor
listing_samples "$archive" > "$WORK/got"
cmp "$WORK/got" "$WORK/sent.log" || fail "listing differs: $(diff "$WORK/got" "$WORK/sent.log" | head)"
echo PASS
