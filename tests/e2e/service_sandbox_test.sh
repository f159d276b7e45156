#!/bin/bash
# The unattended monitor traced as its systemd unit runs it (no capabilities, no new
# privileges, umask 0027, a pseudo-terminal as its port, the KISS server, MQTT and SiDS
# on): it makes no call, socket, device, /proc or write that the unit's sandbox refuses,
# and keeps its files from other users. Skipped in a tree not built as it is installed
# and where a tool of the trace is missing.
set -u
. "$(dirname "$0")/lib.sh"
ORB5MON="$ORB_BIN/monitor/orb5mon"
ORBSIM="$ORB_BIN/simulator/orbsim"
need "$ORB5MON" "$ORBSIM"
UNIT="$ORB_SRC/examples/orb5mon.service"
command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed"
# The unit's own lines that the run stands in for.
grep -q '^UMask=0027$' "$UNIT" || fail "the unit's umask"
grep -q '^CapabilityBoundingSet=$' "$UNIT" || fail "the unit keeps capabilities"

# The monitor traced in the sandbox's place: a pass of orbsim on a pseudo-terminal, the
# station's KISS server with a client, MQTT to a broker of the test's own, SiDS to a
# loopback server (both named localhost, so that the name is resolved as in a
# station); run without capabilities and with no new privileges. The trace is
# then held against the unit's lines by sandbox_check.py.
hardened_tree || skip "$ORB_BIN is not built as it is installed (a sanitizer's run-time makes calls of its own)"
command -v strace >/dev/null || skip "strace is not installed"
command -v setpriv >/dev/null || skip "setpriv is not installed"
command -v mosquitto >/dev/null || PATH=$PATH:/usr/sbin
command -v mosquitto >/dev/null || skip "mosquitto is not installed"
box="$WORK/box"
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
open_files=$(find "$box/state" "$box/locks" -mindepth 1 -perm /o=rwx)
[ -z "$open_files" ] || { ls -ld "$box"/state/* "$box"/locks/*; fail "files open to other users: $open_files"; }
echo "PASS"
