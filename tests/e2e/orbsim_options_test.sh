#!/usr/bin/env bash
# orbsim's command line and life cycle: --help and --version before anything is opened,
# the manual page, a bad option refused, the same seed giving the same bytes, a pseudo-terminal with its
# link re-pointed by --drop-every, a server closed and reopened on its port, and a clean
# end on SIGTERM and SIGINT (link removed, status 0, the summary on standard error); the
# satellites and passes that cannot be flown refused with their reason.
. "$(dirname "$0")/orbsim_lib.sh"

"$orbsim" --pty --link "$WORK/help-link" --help > "$WORK/help" 2> "$WORK/help.err" || fail "--help status"
{ [ ! -e "$WORK/help-link" ] && [ ! -s "$WORK/help.err" ]; } || fail "--help opened something"
for opt in --vlsi --baud --fast --duration --interval --seed --start --kiss-on --bad-check \
           --other --noise --escapes --drop-byte --breaks --output --pty --link --tcp \
           --drop-every --log --help --version; do
    grep -q -- "$opt" "$WORK/help" || fail "--help says nothing of $opt"
done
# The manual page formats without a warning.
[ -z "$(groff -ww -man -Tutf8 "$ORB_SRC/man/orbsim.1" 2>&1 >/dev/null)" ] || fail "groff warns on man/orbsim.1"
[ "$("$orbsim" --version)" = "orbsim (orbtools) 1.1.0" ] || fail "--version"
rc=0; "$orbsim" --frobnicate 2> "$WORK/bad.err" || rc=$?
{ [ "$rc" = 2 ] && grep -q "unknown option: --frobnicate" "$WORK/bad.err"; } || fail "bad option: $rc"
rc=0; "$orbsim" --noise 1.5 2> /dev/null || rc=$?
[ "$rc" = 2 ] || fail "rate above 1: $rc"
# Satellites and passes: what cannot go together, and what cannot be read.
refused() {  # STATUS MESSAGE ARGS...
    local want=$1 message=$2 rc=0
    shift 2
    SATCFG=$ORB_SRC/examples "$orbsim" "$@" --fast --duration 1 --output "$WORK/refused" 2> "$WORK/refused.err" || rc=$?
    { [ "$rc" = "$want" ] && [ "$(head -1 "$WORK/refused.err")" = "$message" ]; } ||
        fail "$*: status $rc, $(cat "$WORK/refused.err")"
}
refused 2 "orbsim: --elements and --station go: together" --elements "$ORB_SRC/examples/quill5.tle"
refused 2 "orbsim: --elements and --station go: together" --station 52,-4
refused 2 "orbsim: bad value for --station: 52" --elements "$ORB_SRC/examples/quill5.tle" --station 52
refused 2 "orbsim: the direct stream carries no address: one satellite only with: --vlsi" \
    --vlsi --satellite orb5mon --satellite quill3
refused 1 "orbsim: satellite quill3: $ORB_SRC/examples/quill3.cfg: cannot be read: No such file or directory" \
    --satellite orb5mon --satellite quill3
refused 1 "orbsim: satellite orb5mon is named twice" --satellite orb5mon --satellite orb5mon
"$ORB_BIN/tools/passtle" --station 52,-4 --norad 99506 > "$WORK/other.tle" 2> /dev/null || fail "passtle"
refused 1 "orbsim: satellite orb5mon: no element set of 99505" --elements "$WORK/other.tle" \
    --station 52,-4 --satellite orb5mon
rc=0; "$orbsim" --elements "$WORK/other.tle" --station 52,-4 --start 1 2> "$WORK/start.err" || rc=$?
{ [ "$rc" = 2 ] && [ "$(head -1 "$WORK/start.err")" = "orbsim: --start with --elements needs: --fast" ]; } ||
    fail "--start on the clock: $rc, $(cat "$WORK/start.err")"

"$orbsim" --seed 12 --fast --duration 20 --noise 0.5 --other 0.5 --output "$WORK/a" 2> /dev/null
"$orbsim" --seed 12 --fast --duration 20 --noise 0.5 --other 0.5 > "$WORK/b" 2> /dev/null
cmp "$WORK/a" "$WORK/b" || fail "the same seed gave other bytes"

# A pseudo-terminal, reopened every second: a new one each time, the link moved along.
start_sim --pty --link "$WORK/com1" --drop-every 1 --duration 0
first=$(head -1 "$WORK/sim.out")
[ "$(readlink "$WORK/com1")" = "$first" ] || fail "link to $first: $(readlink "$WORK/com1")"
two_lines() { [ "$(wc -l < "$WORK/sim.out")" -ge 2 ]; }
wait_for 20 two_lines || fail "the pseudo-terminal was not reopened"
second=$(sed -n 2p "$WORK/sim.out")
[ "$second" != "$first" ] || fail "the same pseudo-terminal again"
link_is_second() { [ "$(readlink "$WORK/com1")" = "$(sed -n 2p "$WORK/sim.out")" ] || [ "$(wc -l < "$WORK/sim.out")" -gt 2 ]; }
wait_for 20 link_is_second || fail "the link was not moved"
kill -TERM "$sim_pid"
sim_ended
{ [ ! -e "$WORK/com1" ] && [ ! -L "$WORK/com1" ]; } || fail "link left behind"

# A server, closed and reopened on the same port: a client is dropped, a new one served.
# Each client gets the pieces that start after it came, from their first byte; the drop
# comes at its time whatever is on the line, so the last frame may be cut short.
start_sim --tcp 127.0.0.1:0 --drop-every 1.5 --duration 0 --interval 0.2
com1=$(head -1 "$WORK/sim.out")
port=${com1##*:}
[ "$com1" = "tcp:127.0.0.1:$port" ] || fail "server named $com1"
python3 - "$port" <<'PY' || fail "the server was not closed and reopened"
import socket, sys, time
port = int(sys.argv[1])
def session(within=30):
    """Connects (again while the server is between its close and its reopen) and reads
    until the server closes the connection; what came. A connection that the closing
    server had not yet taken is reset: closed too, with nothing."""
    end = time.monotonic() + within
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=within)
            break
        except (ConnectionRefusedError, ConnectionResetError):
            # refused between close and reopen; reset when the closing server had the
            # connection in its queue while it was still being made
            if time.monotonic() > end:
                sys.exit("no server")
            time.sleep(0.05)
    got = b""
    while True:
        s.settimeout(max(0.1, end - time.monotonic()))
        try:
            data = s.recv(4096)
        except socket.timeout:
            sys.exit("never closed")
        except ConnectionResetError:
            data = b""
        if not data:
            return got  # closed by the server
        got += data
# The first client is dropped. Each client's bytes begin with a frame's; one that came
# just before a drop may have had none.
first = session()
assert not first or first.startswith(b"\xc0"), first[:8]
# The reopened server serves a new client: whole frames come.
for _ in range(5):
    second = session()
    assert not second or second.startswith(b"\xc0"), second[:8]
    if second.count(b"\xc0") >= 2:
        break
else:
    sys.exit("no frame after the reopen")
PY
kill -INT "$sim_pid"
sim_ended
echo PASS
