#!/bin/bash
# The unattended monitor as the systemd unit starts it (service_unit_test.sh verifies
# the unit, service_sandbox_test.sh traces it in the unit's sandbox): no controlling
# terminal, standard input /dev/null, /a. Live reception goes on after the input has
# ended (every good frame archived, the monitor still up until it is stopped), and a
# playback steps through its records without keys.
set -u
. "$(dirname "$0")/lib.sh"
ORB5MON="$ORB_BIN/monitor/orb5mon"
KISSFRAME="$ORB_BIN/tools/kissframe"
need "$ORB5MON" "$KISSFRAME"
UNIT="$ORB_SRC/examples/orb5mon.service"

# The unit's own lines, read back as the test uses them.
# shellcheck disable=SC2016  # the unit's own $ORB5MON_OPTIONS
grep -q '^ExecStart=/usr/bin/orb5mon /a \$ORB5MON_OPTIONS$' "$UNIT" || fail "ExecStart of the unit"
grep -q '^StandardInput=null$' "$UNIT" || fail "the unit does not give /dev/null as input"

# Headless live reception: the raw replay of three frames (speed 0) stands in for the
# port; the second frame's packet check is spoilt. The environment as the default file
# gives it, the working directory as the unit's.
mkdir -p "$WORK/state"
cd "$WORK/state" || exit 1
{
    "$KISSFRAME" 1797800700 0x2000 291 1110
    "$KISSFRAME" -x 1797800701 0x2000 5 6
    "$KISSFRAME" 1797800702 0x2000 292 1111
} > "$WORK/pass.raw" || fail "kissframe"
{
    "$KISSFRAME" -a 1797800700 0x2000 291 1110
    "$KISSFRAME" -a 1797800702 0x2000 292 1111
} > "$WORK/expected.5tp" || fail "kissframe -a"
export SATCFG="$ORB_SRC/examples" SATDATA="$WORK/state" ORB_LOCK_DIR="$WORK"
export COM1=/dev/nonexistent-tty COMIN="$WORK/pass.raw" ORB5MON_OPTIONS="/b0"
# shellcheck disable=SC2086
setsid "$ORB5MON" /a $ORB5MON_OPTIONS </dev/null >"$WORK/out" 2>"$WORK/err" &
MON_PID=$!
E2E_PIDS+=("$MON_PID")
monitor_gone() { ! kill -0 "$MON_PID" 2>/dev/null; }
# archive_done: the archive holds the two good frames, or the monitor has ended (it
# names the archive in $archive, if there is one).
archive=""
archive_done() {
    archive=$(find "$WORK/state" -maxdepth 1 -name "*.5tp" | sort | head -1)
    { [ -n "$archive" ] && cmp -s "$archive" "$WORK/expected.5tp"; } || monitor_gone
}
wait_for 10 archive_done
[ -n "$archive" ] || { cat "$WORK/err"; fail "headless monitor wrote no archive"; }
[ "$(basename "$archive")" = "126122021.5tp" ] || fail "archive name $(basename "$archive")"
cmp "$archive" "$WORK/expected.5tp" || fail "archive differs from the two good frames"
# The input ended long ago; the monitor is still receiving a second later (a window
# that is watched, not a wait: a monitor that ends at the end of its input has ended).
sleep 1
kill -0 "$MON_PID" 2>/dev/null || { cat "$WORK/out" "$WORK/err"; fail "headless monitor ended by itself"; }
kill -TERM "$MON_PID"
wait_for 20 monitor_gone || fail "monitor still up after SIGTERM"
wait "$MON_PID" 2>/dev/null
cmp "$archive" "$WORK/expected.5tp" || fail "archive changed at the stop"

# Headless playback: stepped through by the blanks of the ended input, to its end.
timeout 20 setsid -w "$ORB5MON" "/t$archive" </dev/null >"$WORK/out" 2>"$WORK/err"
status=$?
[ "$status" = 0 ] || { cat "$WORK/err"; fail "headless playback: status $status"; }
grep -q "corvid \[options\]" "$WORK/out" || { cat "$WORK/out"; fail "playback did not end through the quit path"; }
echo "PASS"
