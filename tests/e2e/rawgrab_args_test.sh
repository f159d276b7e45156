#!/bin/bash
# rawgrab's command line: the usage line, a port it does not serve, a file it cannot
# open. Every message is compared whole, with the exit status; nothing is captured.
set -u
. "$(dirname "$0")/lib.sh"
RAWGRAB="$ORB_BIN/capture/rawgrab"
need "$RAWGRAB"
cd "$WORK" || exit 1
export ORB_LOCK_DIR="$WORK" COM1=/dev/nonexistent-tty COM2=/dev/nonexistent-tty

# check NAME STATUS STDOUT STDERR -- ARGS...: runs rawgrab without a terminal (its echo
# goes to standard output) with one key on its input, typed once the shell command
# $KEY_WHEN comes true (at once when it is empty; after 20 s it is typed anyway).
KEY_WHEN=
check() {
    local name=$1 status=$2 out=$3 err=$4; shift 5
    (if [ -n "$KEY_WHEN" ]; then wait_for 20 eval "$KEY_WHEN"; fi; printf q) |
        timeout 60 setsid -w "$RAWGRAB" "$@" >"$WORK/out" 2>"$WORK/err"
    local got=$?
    [ "$got" = "$status" ] || fail "$name: status $got, expected $status"
    [ "$(cat "$WORK/out")" = "$out" ] || { cat "$WORK/out"; fail "$name: stdout"; }
    [ "$(cat "$WORK/err")" = "$err" ] || { cat "$WORK/err"; fail "$name: stderr"; }
}

USAGE="Useage: rawgrab <speed> <port> <file>"
check "no arguments" 255 "$USAGE" "" --
check "two arguments" 255 "$USAGE" "" -- 9600 1
[ -z "$(find "$WORK" -mindepth 1 -maxdepth 1 ! -name out ! -name err)" ] || fail "something was created"

check "port 3" 1 "" "rawgrab: port 3 is not served; use 1 (COM1) or 2 (COM2)" -- 9600 3 a.raw
check "port 0" 1 "" "rawgrab: port x is not served; use 1 (COM1) or 2 (COM2)" -- 9600 x a.raw
[ ! -e a.raw ] || fail "a bad port created the file"

check "no directory" 2 "Capturing to <no/such/dir.raw>." \
    "rawgrab: cannot open <no/such/dir.raw>: No such file or directory" -- 9600 1 no/such/dir.raw

# A port that cannot be opened: the capture runs until the key and the reason is told
# on the error stream.
printf 'keep' > old.raw
check "missing device" 0 "Appending to <old.raw>.
Type any key to stop the capture

Capture file <old.raw> contains 4 bytes.

ZX9QRT binary capture program." "/dev/nonexistent-tty: No such file or directory" -- 9600 2 old.raw extra args
[ "$(cat old.raw)" = "keep" ] || fail "the old content changed"

# Speed 0: the bytes come from the raw file comin, the port is not needed.
printf 'ab\r\0' > comin
# shellcheck disable=SC2016  # evaluated by check, at each try
KEY_WHEN='[ "$(stat -c %s play.raw 2>/dev/null)" = 4 ]'
check "raw playback" 0 "Capturing to <play.raw>.
Type any key to stop the capture
ab..
Capture file <play.raw> contains 4 bytes.

ZX9QRT binary capture program." "" -- 0 1 play.raw
cmp comin play.raw || fail "raw playback: content"

echo "rawgrab arguments: all passed"
