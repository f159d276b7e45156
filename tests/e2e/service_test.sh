#!/bin/bash
# The systemd unit of the unattended monitor: systemd-analyze verify accepts it without
# a word (ExecStart pointed at the built orb5mon); its offline security review finds an
# exposure of 2.5 or lower, with exactly the known exposures left; the monitor, traced
# as the unit runs it (no capabilities, no new privileges, umask 0027, a pseudo-terminal
# as its port, the KISS server, MQTT and SiDS on), makes no call, socket, device, /proc
# or write that the sandbox refuses, and keeps its files from other users. Then it runs
# as the unit starts it: no controlling terminal, standard input /dev/null, /a. Live
# reception goes on after the input has ended (every good frame archived, the monitor
# still up until it is stopped), and a playback steps through its records without keys.
set -u
. "$(dirname "$0")/lib.sh"
ORB5MON="$ORB_BIN/monitor/orb5mon"
KISSFRAME="$ORB_BIN/tools/kissframe"
ORBSIM="$ORB_BIN/simulator/orbsim"
need "$ORB5MON" "$KISSFRAME" "$ORBSIM"
UNIT="$ORB_SRC/examples/orb5mon.service"

# The unit's own lines, read back as the test uses them.
# shellcheck disable=SC2016  # the unit's own $ORB5MON_OPTIONS
grep -q '^ExecStart=/usr/bin/orb5mon /a \$ORB5MON_OPTIONS$' "$UNIT" || fail "ExecStart of the unit"
grep -q '^StandardInput=null$' "$UNIT" || fail "the unit does not give /dev/null as input"
grep -q '^UMask=0027$' "$UNIT" || fail "the unit's umask"
grep -q '^CapabilityBoundingSet=$' "$UNIT" || fail "the unit keeps capabilities"

# systemd-analyze verify: first on a unit that cannot be wrong, to tell a container
# where it cannot run from a fault of ours.
mkdir -p "$WORK/units"
sed "s|^ExecStart=/usr/bin/orb5mon |ExecStart=$ORB5MON |" "$UNIT" > "$WORK/units/orb5mon.service"
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is not installed; the unit was not verified"
else
    printf '[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/true\n' > "$WORK/units/probe.service"
    if ! probe=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/probe.service" 2>&1) ||
        [ -n "$probe" ]; then
        echo "SKIP: systemd-analyze verify cannot run in this environment: $probe"
    else
        said=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/orb5mon.service" 2>&1) ||
            fail "systemd-analyze verify: $said"
        [ -z "$said" ] || fail "systemd-analyze verify: $said"
    fi
    # The offline review: the exposure, and the checks it still finds open, each of them
    # what the monitor needs (its own root, the dialout group, the real devices and
    # network, group-readable archives) or what a unit cannot know beforehand.
    review=$(timeout 30 systemd-analyze security --offline=true --no-pager "$WORK/units/orb5mon.service" 2>&1)
    exposure=$(sed -n 's/^→ Overall exposure level for orb5mon.service: \([0-9.]*\) .*/\1/p' <<<"$review")
    [ -n "$exposure" ] || fail "systemd-analyze security: $review"
    awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || fail "exposure $exposure above 2.5: $review"
    open=$(awk '$1 == "✗" { print $2 }' <<<"$review")
    [ "$open" = "RootDirectory=/RootImage=
SupplementaryGroups=
PrivateDevices=
PrivateMounts=
RestrictAddressFamilies=~AF_UNIX
RestrictAddressFamilies=~AF_(INET|INET6)
PrivateNetwork=
PrivateUsers=
DeviceAllow=
IPAddressDeny=
UMask=" ] || { echo "$review"; fail "the open checks of the security review"; }
fi

# The monitor traced in the sandbox's place: a pass of orbsim on a pseudo-terminal, the
# station's KISS server with a client, MQTT to a broker of the test's own, SiDS to a
# loopback server (both named localhost, so that the name is resolved as in a
# station); run without capabilities and with no new privileges. The trace is
# then held against the unit's lines by sandbox_check.py.
sandbox_run() {
    # A sanitizer's run-time makes calls of its own that the service never sees.
    hardened_tree || { echo "SKIP: $ORB_BIN is not built as it is installed; the sandbox run was left out"; return; }
    command -v strace >/dev/null || { echo "SKIP: strace is not installed; the sandbox run was left out"; return; }
    command -v setpriv >/dev/null || { echo "SKIP: setpriv is not installed; the sandbox run was left out"; return; }
    command -v mosquitto >/dev/null || PATH=$PATH:/usr/sbin
    command -v mosquitto >/dev/null || { echo "SKIP: mosquitto is not installed; the sandbox run was left out"; return; }
    local box="$WORK/box" kport mport hport
    mkdir -p "$box/state" "$box/locks" "$box/cfg" "$box/tmp"
    { kport=$(free_port) && mport=$(free_port) && hport=$(free_port); } || fail "no free port"
    cp "$ORB_SRC/examples/orb5mon.cfg" "$ORB_SRC/examples/orb5mon.lim" "$box/cfg/"
    echo "o norad = 99999" >> "$box/cfg/orb5mon.cfg"
    printf 'callsign = N0CALL\nlatitude = 52.1\nlongitude = -4.3\nkiss_server = %s\nmqtt = localhost:%s\nsids_url = http://localhost:%s/sids\n' \
        "$kport" "$mport" "$hport" > "$box/station.cfg"
    mosquitto -p "$mport" >"$box/broker.log" 2>&1 &
    E2E_PIDS+=("$!")
    E2E_LOGS+=("$box/broker.log")
    python3 "$ORB_SRC/tests/e2e/sids_server.py" "$box" "$hport" >"$box/sids.log" 2>&1 &
    E2E_PIDS+=("$!")
    wait_for 10 mosquitto_pub -h 127.0.0.1 -p "$mport" -t ready -m ready || fail "the broker did not start"
    mosquitto_sub -h 127.0.0.1 -p "$mport" -t orbtools/orb5mon/packet -C 1 -W 60 >"$box/mqtt" 2>&1 &
    E2E_PIDS+=("$!")
    "$ORBSIM" --pty --seed 3 --duration 0 >"$box/sim.out" 2>"$box/sim.err" &
    E2E_PIDS+=("$!")
    E2E_LOGS+=("$box/sim.err")
    wait_for 10 grep -q '^/dev/pts/' "$box/sim.out" || fail "orbsim made no pseudo-terminal"
    # The environment as the unit's environment file gives it, in the places of the
    # state directory, /run/lock and the private /tmp.
    (
        cd "$box/state" || exit 1
        umask 0027
        # shellcheck disable=SC2016  # $$ and the arguments are the inner shell's
        exec env SATCFG="$box/cfg" SATDATA="$box/state" ORB_LOCK_DIR="$box/locks" TMPDIR="$box/tmp" \
            ORBSTATION="$box/station.cfg" HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent \
            COM1="$(head -1 "$box/sim.out")" \
            setpriv --no-new-privs --bounding-set=-all --inh-caps=-all -- \
            strace -f -qq -o "$box/trace" -- \
            bash -c 'echo $$ > "$0"; exec "$1" /a /b9600' "$box/mon.pid" "$ORB5MON" \
            </dev/null >"$box/mon.out" 2>"$box/mon.err"
    ) &
    E2E_PIDS+=("$!")
    E2E_LOGS+=("$box/mon.err")
    wait_for 10 test -s "$box/mon.pid" || fail "the traced monitor did not start"
    python3 "$ORB_SRC/tests/e2e/kiss_client.py" "$box" one "$kport" &
    E2E_PIDS+=("$!")
    archived() { [ "$(cat "$box"/state/*.5tp 2>/dev/null | wc -c)" -ge 336 ]; }
    wait_for 30 archived || fail "the traced monitor archived nothing"
    wait_for 30 test -s "$box/client-one" || fail "the KISS client got no frame"
    wait_for 30 test -s "$box/mqtt" || fail "nothing published on MQTT"
    wait_for 30 test -s "$box/posts" || fail "nothing posted to SiDS"
    kill -TERM "$(cat "$box/mon.pid")"
    # shellcheck disable=SC2317  # called through wait_for
    mon_gone() { ! kill -0 "$(cat "$box/mon.pid")" 2>/dev/null; }
    wait_for 10 mon_gone || fail "the traced monitor still up after SIGTERM"
    : > "$box/stop" && : > "$box/stop-server"
    systemd-analyze syscall-filter > "$box/filters" 2>/dev/null || fail "systemd-analyze syscall-filter"
    python3 "$ORB_SRC/tests/e2e/sandbox_check.py" "$box/trace" "$UNIT" "$box/filters" \
        "$box/state" "$box/locks" "$box/tmp" || fail "the monitor left its sandbox"
    # UMask=0027: nothing the monitor made is for other users.
    local open_files
    open_files=$(find "$box/state" "$box/locks" -mindepth 1 -perm /o=rwx)
    [ -z "$open_files" ] || { ls -ld "$box"/state/* "$box"/locks/*; fail "files open to other users: $open_files"; }
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
sandbox_run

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
