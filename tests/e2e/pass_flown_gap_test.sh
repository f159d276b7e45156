#!/usr/bin/env bash
# The link pulled in the middle of a pass: orbsim flies the pass (40 s) on a
# pseudo-terminal behind a symbolic link that orb5mon's COM1 names through a link of our
# own, and closes it (--drop-every) about 16 s in; our link names nothing until 28 s in,
# so the monitor is without a device until we point it back, and orbsim's log holds only
# the frames that reached it. The pass report shows the gap exactly as the log has it:
# frames heard, expected and the longest gap, to the frame and the second; the TNC's echo
# of its start after the return is no rejected frame.
. "$(dirname "$0")/flown_lib.sh"

start_broker
fly_pass 12.5 40
flown_station st1 orbtools/n0aaa
# orbsim counts its drops from its start, a whole second of the clock: this one falls
# about 16 s into the pass, the next after its end.
drop=$(( ${AOS%.*} + 16 - $(date +%s) ))
launch_sim st1 "${SIM_PASS[@]}" --seed 6 --link "$WORK/sim-link" --drop-every "$drop" --log "$WORK/st1.log"
sim_port st1
wait_for 10 test -L "$WORK/sim-link" || fail "no link to orbsim's pseudo-terminal"
ln -s "$WORK/sim-link" "$WORK/tnc"
start_monitor_of st1 N0AAA "$WORK/tnc"
wait_for 40 test -s "$WORK/st1.log" || fail "no frame at AOS"
first=$(readlink "$WORK/sim-link")
moved() { [ "$(readlink "$WORK/sim-link")" != "$first" ]; }
# The monitor holds the device open; at the drop our link names nothing.
ln -sfn "$WORK/absent" "$WORK/tnc"
wait_for 30 moved || fail "orbsim did not drop the line"
before=$(awk 'END { print $1 }' "$WORK/st1.log")
# Away until 28 s into the pass (a time of the clock, not a wait for the programs).
# shellcheck disable=SC2016  # evaluated anew at each try
wait_for 30 eval '[ "$(date +%s)" -ge $(( ${AOS%.*} + 28 )) ]' || fail "the clock stood still"
[ "$(awk 'END { print $1 }' "$WORK/st1.log")" = "$before" ] || fail "frames went out with the link away"
ln -sfn "$WORK/sim-link" "$WORK/tnc"
# shellcheck disable=SC2016  # evaluated anew at each try
wait_for 20 eval '[ "$(awk "END { print \$1 }" "$WORK/st1.log")" -gt "$before" ]' || fail "no frame after the return"

report_is st1 N0AAA 0
# The gap is there: more than ten frames missed in a row.
gap=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["longest_gap_s"])' "$WORK/st1.report")
[ "$gap" -gt 10 ] || fail "the longest gap is $gap s"
quit_station st1
echo PASS
