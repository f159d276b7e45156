#!/usr/bin/env bash
# orbsim flying a pass over the station (passtle's elements, 40 s from a few seconds
# after the start) on a pseudo-terminal into orb5mon, whose station file gives the
# elements, the place and MQTT; a fifth of the frames spoilt. The pass report is, whole,
# the one made from orbsim's log: the frames heard and expected to the frame, the
# rejected ones, the longest gap, the first and last frame, and the angles orbpass gives.
. "$(dirname "$0")/flown_lib.sh"

start_broker
fly_pass 12.5 40
flown_station st1 orbtools/n0aaa
start_station st1 N0AAA "${SIM_PASS[@]}" --seed 5 --bad-check 0.2 --log "$WORK/st1.log"
report_is st1 N0AAA spoilt
[ "$(logged st1)" -lt 40 ] || fail "no frame was spoilt"
# shellcheck disable=SC2016  # evaluated anew at each try
wait_for 10 eval 'tm capture-pane -p -t st1 | grep -q "LOS Quill-5 $(logged st1)/40 frames"' ||
    fail "no LOS on row 25"
quit_station st1
echo PASS
