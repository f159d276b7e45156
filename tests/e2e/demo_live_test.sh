#!/usr/bin/env bash
# The live demo as a new user meets it, in an 80x25 pane of a private tmux server: the
# keys told before the monitor starts, Enter, page 0 with values that change within two
# seconds, the hot transmitter in limcolor (red) on white, the status page of key 5, q,
# the terminal as it was, the simulator stopped, the archive and its orbconv listing
# named on the screen.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need "$ORB_BIN/simulator/orbsim" "$ORB_BIN/monitor/orb5mon" "$ORB_BIN/converter/orbconv"

# The demo's own folder goes inside the work folder (TMPDIR), so nothing stays behind.
cat > "$WORK/run.sh" <<SCRIPT
cd '$WORK'
stty -g > before
env -u NO_COLOR TMPDIR='$WORK' bash '$ORB_SRC/tools/demo.sh' '$ORB_BIN'
echo \$? > rc.tmp
stty -g > after
mv rc.tmp rc
sleep 60
SCRIPT
printf 'set -g status off\nset -g remain-on-exit on\n' > "$WORK/tmux.conf"
tm -f "$WORK/tmux.conf" new-session -d -s demo -x 80 -y 25 "bash '$WORK/run.sh'" ||
    fail "tmux did not start"
screen() { tm capture-pane -p -t demo; }
row() { screen | sed -n "${1}p"; }
shows() { screen | grep -qF -- "$1"; }

wait_for 20 shows "Press Enter to start the monitor." || fail "no start prompt"
shows "  q          quit (Ctrl-C ends it too)" || fail "the quit key is not told"
shows "  5-9 or s   status pages" || fail "the status pages are not told"
sim_pid=$(cat "$WORK"/orbdemo.*/sim.pid)
E2E_PIDS+=("$sim_pid")

tm send-keys -t demo Enter
status_line() { row 25 | grep -q '^orb5mon  | 9600 baud | com1 | Quill- 5 | PCE  | ARCHIVE ON  |'; }
wait_for 10 status_line || fail "the monitor did not start"
values() { row 2 | grep -qE '^Battery voltage +[0-9]+\.[0-9]{2} '; }
wait_for 10 values || fail "no values on page 0"

# Page 0 changes as frames arrive: rows 2-9 (every value of the power system and the
# temperatures) come to differ from what they were.
first=$(screen | sed -n 2,9p)
changed() { [ "$(screen | sed -n 2,9p)" != "$first" ]; }
wait_for 20 changed || fail "page 0 did not change as frames came"

# The transmitter heats over its limit of 55 degC a few seconds into the pass; its value
# is drawn in red on bright white, the names and other values in their own colours.
E=$'\033'
hot() {
    tm capture-pane -p -e -t demo | sed -n 8p |
        grep -qE "${E}\[34mTransmitter temp${E}\[31m${E}\[107m +(5[5-9]|6[0-9])\.[0-9]{2} ${E}\[34m${E}\[40mReceiver temp"
}
wait_for 20 hot || fail "the transmitter temperature is not shown in limcolor on white:"$'\n'"$(tm capture-pane -p -e -t demo | sed -n 8p | od -c | head)"

tm send-keys -t demo 5
page5() {
    row 1 | grep -q '^  Page =   5| Num. to change page | H for Help | S for status | ' &&
        row 2 | grep -qE '^Receiver power +(ON|OFF) +Receiver squelch +(OPEN|CLOSED)$'
}
wait_for 20 page5 || fail "key 5 did not show the first status page"

tm send-keys -t demo q
wait_for 10 test -s "$WORK/rc" || fail "the demo did not end after q"
[ "$(cat "$WORK/rc")" = 0 ] || fail "the demo ended with status $(cat "$WORK/rc")"
cmp -s "$WORK/before" "$WORK/after" || fail "the terminal settings changed"
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 20 eval '! kill -0 "$sim_pid"' || fail "orbsim still runs after the demo"

full=$(tm capture-pane -p -t demo -S -100)
grep -q '^orb5mon ended with status 0; orbsim: [0-9]* good frames sent$' <<< "$full" ||
    fail "the end of the monitor and the simulator is not told"
archive=$(sed -n 's/^  archive:   \(.*\.5tp\)$/\1/p' <<< "$full")
listing=$(sed -n 's/^  listing:   \(.*\.5at\)$/\1/p' <<< "$full")
[ -s "$archive" ] || fail "no archive named on the screen: '$archive'"
[ -s "$listing" ] || fail "no listing named on the screen: '$listing'"
grep -q "^== orbconv data/$(basename "$archive")$" <<< "$full" || fail "orbconv's run not shown"
# shellcheck disable=SC2016  # the listing's own $I line
[ "$(tr -d '\r' < "$listing" | sed -n 4p)" = '$I Quill-5' ] || fail "the listing is not of Quill-5"
grep -q '^Frames     : [1-9][0-9]*$' <<< "$full" || fail "orbconv converted no frame"
echo PASS
