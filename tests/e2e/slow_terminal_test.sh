#!/usr/bin/env bash
# A terminal that stops reading for 5 s (its tmux server stopped with SIGSTOP, then
# SIGCONT) while orbsim sends a pass at 115200 baud, 100 frames a second: orb5mon /a
# keeps archiving meanwhile and keeps every frame, and once the terminal reads again its
# screen is what the monitor's screen holds (the same as the whole screen drawn anew on a
# resize); rawgrab likewise keeps every byte in its file (replayed by orb5mon /r, it
# gives every frame orbsim sent), the echo left out where the terminal could not take it
# and said so once.
. "$(dirname "$0")/orbsim_lib.sh"

SIM_ARGS=(--seed 9 --baud 115200 --interval 0.01 --duration 9)

# stop_terminal FILE: stops the tmux server for 5 s; the size of FILE when it was
# stopped and just before it goes on are in $stopped_at and $resumed_at.
stop_terminal() {
    local server
    server=$(tm display-message -p '#{pid}')
    kill -STOP "$server"
    stopped_at=$(stat -c %s "$1")
    sleep 5
    resumed_at=$(stat -c %s "$1")
    kill -CONT "$server"
}

# --- the monitor
mkdir "$WORK/data"
start_sim --pty --link "$WORK/com1" "${SIM_ARGS[@]}" --log "$WORK/sent.log"
start_monitor "COM1=$WORK/com1" "SATDATA=$WORK/data" -- /a
wait_for 10 screen_has "Dec 20 21:05:01" || fail "no frames shown"
archive=$(ls -d "$WORK/data"/*)
stop_terminal "$archive"
# 5 s at 100 frames a second: most of them archived while the terminal was stopped.
[ $((resumed_at - stopped_at)) -ge $((300 * 56)) ] ||
    fail "the archive grew by $((resumed_at - stopped_at)) bytes while the terminal was stopped"
sim_ended
sent=$(sed -n 's/^orbsim: \([0-9]*\) good frames sent$/\1/p' "$WORK/sim.err")
wait_for 10 size_at_least "$archive" $((sent * 56)) || fail "archive short: $(stat -c %s "$archive") bytes for $sent frames"

# The page window as the terminal shows it, then drawn whole again after two resizes.
page_window() { tm capture-pane -p -t orb | head -24; }
last=$(date -u -d "@$(tail -1 "$WORK/sent.log" | cut -d' ' -f1)" '+%b %d %H:%M:%S')
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval 'page_window | grep -q "$last"' || fail "the last packet ($last) is not shown"
page_window > "$WORK/shown"
tm resize-window -t orb -x 80 -y 20
wait_for 10 screen_has "Terminal 80x20 is too small" || fail "no redraw at 80x20"
tm resize-window -t orb -x 80 -y 25
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval 'page_window | cmp -s - "$WORK/shown"' ||
    fail "the screen after the stop differs from the screen drawn anew: $(page_window | diff "$WORK/shown" -)"
want=$(printf ' %-30s%29s' "Driver: receive ring overflows" 0)
tm send-keys -t orb f
wait_for 10 screen_has "$want" || fail "ring overflows: $(tm capture-pane -p -t orb | grep 'ring overflows')"
quit_monitor
listing_samples "$archive" > "$WORK/got"
cmp -s "$WORK/got" "$WORK/sent.log" || fail "listing differs: $(diff "$WORK/got" "$WORK/sent.log" | head)"
tm kill-server 2>/dev/null || true

# --- rawgrab: its file, replayed by orb5mon /r, archives exactly the frames orbsim sent.
start_sim --pty --kiss-on "${SIM_ARGS[@]}" --log "$WORK/grabbed.log"
tm -f /dev/null new-session -d -s orb -x 80 -y 25 \
    "cd $WORK && COM1=$(head -1 "$WORK/sim.out") $rawgrab 19200 1 $WORK/capture.raw > $WORK/grab.out 2> $WORK/grab.err; echo \$? > $WORK/grab.status"
wait_for 10 size_at_least "$WORK/capture.raw" 1000 || fail "rawgrab captured nothing"
stop_terminal "$WORK/capture.raw"
# 5 s of a pass of about 7.5 kB a second (a terminal buffer holds less than 20 kB).
[ $((resumed_at - stopped_at)) -ge 26000 ] ||
    fail "the capture grew by $((resumed_at - stopped_at)) bytes while the terminal was stopped"
sim_ended
# The last bytes have reached the file once rawgrab has seen the device go: it lets go of
# the pseudo-terminal's lock only after it has read what the line still held.
gone() { [ -z "$(ls "$ORB_LOCK_DIR")" ]; }
wait_for 20 gone || fail "rawgrab did not see its device go: $(ls "$ORB_LOCK_DIR")"
tm send-keys -t orb x
wait_for 10 test -s "$WORK/grab.status" || fail "rawgrab did not end"
[ "$(cat "$WORK/grab.status")" = 0 ] || fail "rawgrab status $(cat "$WORK/grab.status")"
size=$(stat -c %s "$WORK/capture.raw")
printf 'Capturing to <%s>.\nType any key to stop the capture\n\nCapture file <%s> contains %d bytes.\n\nZX9QRT binary capture program.\n' \
    "$WORK/capture.raw" "$WORK/capture.raw" "$size" > "$WORK/grab.want"
cmp -s "$WORK/grab.out" "$WORK/grab.want" || fail "rawgrab's messages: $(diff "$WORK/grab.want" "$WORK/grab.out")"
grep -Eqx 'rawgrab: the terminal did not take [0-9]+ bytes of the echo; the file holds every byte' "$WORK/grab.err" ||
    fail "no word of the echo left out: $(cat "$WORK/grab.err")"
[ "$(grep -c 'did not take' "$WORK/grab.err")" = 1 ] || fail "told more than once"
tm kill-server 2>/dev/null || true
rm -f "$WORK/status"
mkdir "$WORK/replay"
start_monitor "SATDATA=$WORK/replay" -- /a "/r$WORK/capture.raw"
wait_for 10 has_files "$WORK/replay" || fail "no archive of the capture"
archive=$(one_archive "$WORK/replay")
# shellcheck disable=SC2017  # whole records: 23 samples to a record of 56 bytes
wait_for 10 size_at_least "$archive" $(( $(wc -l < "$WORK/grabbed.log") / 23 * 56 )) || fail "archive of the capture short"
quit_monitor
listing_samples "$archive" > "$WORK/got"
cmp -s "$WORK/got" "$WORK/grabbed.log" || fail "the capture's frames differ: $(diff "$WORK/got" "$WORK/grabbed.log" | head)"
echo PASS
