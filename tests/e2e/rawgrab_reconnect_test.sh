#!/bin/bash
# rawgrab across a device loss: the port is a pseudo-terminal behind a symbolic link; the
# device goes mid-capture (the link then names nothing) and a new pseudo-terminal comes
# back behind the same link. rawgrab stays up, takes the new device up by itself, and
# the capture file holds the bytes from before and after the loss, in order. The closed
# pseudo-terminal's number is not kept locked while it is away (the next program that asks
# for a pseudo-terminal may get it); the new one is locked under its own number. SIGTERM
# then ends the capture as a key does.
set -u
. "$(dirname "$0")/rawgrab_lib.sh"

point() { ln -s "$1" "$WORK/tnc.new" && mv -T "$WORK/tnc.new" "$WORK/tnc"; }

device one
point "$(cat "$WORK/one.path")"
tm new-session -d -x 100 -y 20 -n grab -c "$WORK" \
    "$(reported "ORB_LOCK_DIR='$WORK' COM1='$WORK/tnc' sh -c 'echo \$\$ > grab.pid; exec \"\$0\" 9600 1 cap.raw' '$RAWGRAB'")" || fail "tmux"
wait_for 10 pane_matches grab "Type any key to stop the capture" || fail "rawgrab did not start"
wait_for 10 has "$WORK/one.path.raw" || fail "the first device was not set up"
printf 'BEFORE-' > "$WORK/one.feed"
wait_for 10 file_is "$WORK/cap.raw" "BEFORE-" || fail "bytes before the loss: $(cat "$WORK/cap.raw")"
LOCK=$(lock_files) || fail "no lock file"

# The device goes; its successor is made first, so that it has a number of its own.
device two
point "$WORK/absent"
# shellcheck disable=SC2154  # set by device one (rawgrab_lib.sh)
kill "$one_pid"
# The loss is seen when the lock of the closed pseudo-terminal's number is let go.
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 20 eval '[ -z "$(lock_files)" ]' ||
    fail "the closed pseudo-terminal's number stays locked while it is away"
pane_matches grab "contains" && fail "rawgrab ended with its device"
point "$(cat "$WORK/two.path")"
wait_for 20 has "$WORK/two.path.raw" || fail "the new device behind the link was not taken up"
NEW_LOCK=$(lock_files) || fail "the new device is not locked"
[ "$NEW_LOCK" != "$LOCK" ] || fail "the new device is locked under the old number"
printf 'AFTER' > "$WORK/two.feed"
wait_for 10 file_is "$WORK/cap.raw" "BEFORE-AFTER" || fail "bytes after the loss: $(cat "$WORK/cap.raw")"

kill -TERM "$(cat "$WORK/grab.pid")"
wait_for 10 pane_matches grab "status=" || fail "SIGTERM did not end the capture"
expected="Capturing to <cap.raw>.
Type any key to stop the capture
BEFORE-AFTER
Capture file <cap.raw> contains 12 bytes.

ZX9QRT binary capture program.
terminal=same
status=0"
[ "$(screen grab)" = "$expected" ] || { screen grab; fail "screen after SIGTERM"; }
[ -z "$(lock_files)" ] || fail "lock file left behind"
echo "rawgrab reconnect: all passed"
