#!/bin/bash
# The systemd unit of the unattended monitor (Type=notify, its watchdog at 30 s; the
# notifications themselves in notify_test.sh): systemd-analyze verify accepts it without
# a word (ExecStart pointed at the built orb5mon), and the monitor runs as the unit
# starts it: no controlling terminal, standard input /dev/null, /a. Live reception then
# goes on after the input has ended (every good frame archived, the monitor still up
# until it is stopped), and a playback steps through its records without keys.
set -u
. "$(dirname "$0")/lib.sh"
ORB5MON="$ORB_BIN/monitor/orb5mon"
KISSFRAME="$ORB_BIN/tools/kissframe"
need "$ORB5MON" "$KISSFRAME"
UNIT="$ORB_SRC/examples/orb5mon.service"

# The unit's own lines, read back as the test uses them.
grep -q '^ExecStart=/usr/bin/orb5mon /a \$ORB5MON_OPTIONS$' "$UNIT" || fail "ExecStart of the unit"
grep -q '^StandardInput=null$' "$UNIT" || fail "the unit does not give /dev/null as input"
grep -q '^Type=notify$' "$UNIT" && grep -q '^WatchdogSec=30$' "$UNIT" || fail "the unit's notify type and watchdog"

# systemd-analyze verify: first on a unit that cannot be wrong, to tell a container
# where it cannot run from a fault of ours.
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is not installed; the unit was not verified"
else
    mkdir -p "$WORK/units"
    printf '[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/true\n' > "$WORK/units/probe.service"
    probe=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/probe.service" 2>&1)
    if [ $? != 0 ] || [ -n "$probe" ]; then
        echo "SKIP: systemd-analyze verify cannot run in this environment: $probe"
    else
        sed "s|^ExecStart=/usr/bin/orb5mon |ExecStart=$ORB5MON |" "$UNIT" > "$WORK/units/orb5mon.service"
        said=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/orb5mon.service" 2>&1)
        [ $? = 0 ] && [ -z "$said" ] || fail "systemd-analyze verify: $said"
    fi
fi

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
    archive=$(ls "$WORK/state"/*.5tp 2>/dev/null | head -1)
    { [ -n "$archive" ] && cmp -s "$archive" "$WORK/expected.5tp"; } || monitor_gone
}
wait_for 10 archive_done
[ -n "$archive" ] || { cat "$WORK/err"; fail "headless monitor wrote no archive"; }
[ "$(basename "$archive")" = "126122021.5tp" ] || fail "archive name $(basename "$archive")"
cmp "$archive" "$WORK/expected.5tp" || fail "archive differs from the two good frames"
# The input ended long ago; the monitor is still receiving.
sleep 1
kill -0 "$MON_PID" 2>/dev/null || { cat "$WORK/out" "$WORK/err"; fail "headless monitor ended by itself"; }
kill -TERM "$MON_PID"
wait_for 5 monitor_gone || fail "monitor still up after SIGTERM"
wait "$MON_PID" 2>/dev/null
cmp "$archive" "$WORK/expected.5tp" || fail "archive changed at the stop"

# Headless playback: stepped through by the blanks of the ended input, to its end.
timeout 20 setsid -w "$ORB5MON" "/t$archive" </dev/null >"$WORK/out" 2>"$WORK/err"
status=$?
[ "$status" = 0 ] || { cat "$WORK/err"; fail "headless playback: status $status"; }
grep -q "corvid \[options\]" "$WORK/out" || { cat "$WORK/out"; fail "playback did not end through the quit path"; }
echo "PASS"
