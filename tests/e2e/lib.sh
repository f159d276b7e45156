# shellcheck shell=bash
# The ground of every end-to-end script: where the sources and the built programs are,
# a work folder, a private tmux server, waits with a deadline in seconds, one way to
# fail, and a clean-up on every exit. It starts no tmux session and no program itself.
#
# A script sources it from its own folder, so it runs by hand from the project root
# (bash tests/e2e/kiss_pty_test.sh) as well as from ctest:
#   ORB_SRC  the project root (default: two folders above this file)
#   ORB_BIN  the build tree whose programs are run (default: $ORB_SRC/build/release)
# Sets WORK (a fresh folder, removed at the end) and SOCK (the tmux server's name).

# A script that brings two libraries brings this one twice: its ground is laid once (a
# second WORK and trap would leave the first folder behind).
[ -n "${E2E_GROUND:-}" ] && return 0
E2E_GROUND=1

ORB_SRC=$(cd "${ORB_SRC:-$(dirname "${BASH_SOURCE[0]}")/../..}" && pwd) ||
    { echo "FAIL: no project root ${ORB_SRC:-}"; exit 1; }
ORB_BIN=${ORB_BIN:-$ORB_SRC/build/release}
{ [ -d "$ORB_BIN" ] && ORB_BIN=$(cd "$ORB_BIN" && pwd); } ||
    { echo "FAIL: no build tree $ORB_BIN: build it first (make build) or set ORB_BIN"; exit 1; }
export ORB_SRC ORB_BIN

WORK=$(mktemp -d /tmp/orb-e2e-XXXXXX) || { echo "FAIL: no work folder"; exit 1; }
SOCK="orb-e2e-$$-$RANDOM"
# The port locks of a script stay in a folder of its own (beside WORK, whose contents
# some scripts check), unless it names one: the system's lock folder is shared with
# every other test and program on the machine.
E2E_LOCKS=$(mktemp -d /tmp/orb-locks-XXXXXX) || { echo "FAIL: no lock folder"; exit 1; }
export ORB_LOCK_DIR="${ORB_LOCK_DIR:-$E2E_LOCKS}"
# Background helpers (far ends of links, pseudo-terminal holders, simulators): each is
# stopped by its process id at the end.
E2E_PIDS=()
# Files that a failure shows as well, where they hold something (a helper's errors).
E2E_LOGS=()

# tm ARGS...: tmux on this script's own server, never the user's.
tm() { tmux -L "$SOCK" "$@"; }

e2e_cleanup() {
    tm kill-server >/dev/null 2>&1 || true
    # tmux leaves the socket file of a killed server behind.
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCK"
    local pid
    for pid in "${E2E_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || continue
        # A helper still there 2 s after SIGTERM is killed, so the clean-up never hangs.
        for _ in {1..40}; do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK" "$E2E_LOCKS"
    if [ -n "${E2E_WATCHDOG:-}" ]; then
        pkill -P "$E2E_WATCHDOG" 2>/dev/null || true
        kill "$E2E_WATCHDOG" 2>/dev/null || true
    fi
}
trap e2e_cleanup EXIT
# A SIGTERM ends the script through its clean-up, as any other end does.
trap 'echo "FAIL: terminated (the bound of ORB_E2E_LIMIT=${ORB_E2E_LIMIT:-none} s, or a signal)" >&2; exit 1' TERM
# ORB_E2E_LIMIT (set by ctest a little under its timeout): the script ends itself after
# that many seconds, so that its clean-up stops what it started. ctest's own timeout
# kills the script alone, which no trap survives, and would leave its programs running.
if [ -n "${ORB_E2E_LIMIT:-}" ]; then
    (sleep "$ORB_E2E_LIMIT" && kill -TERM $$) > /dev/null 2>&1 &
    E2E_WATCHDOG=$!
fi

# need FILE...: each built program is there; else a plain message and the end.
need() {
    local f
    for f in "$@"; do
        [ -x "$f" ] || { echo "FAIL: $f is not built (make build, or set ORB_BIN)"; exit 1; }
    done
}

# skip MESSAGE...: the script cannot run here (a tool missing, a tree it is not for):
# says why and ends with status 77, which ctest reports as skipped.
skip() {
    echo "SKIP: $*"
    exit 77
}

# hardened_tree: ORB_BIN is built as it is installed (the hardening flags on, no
# sanitizer, no fuzzing hooks).
hardened_tree() {
    local cache="$ORB_BIN/CMakeCache.txt"
    grep -qx 'ORB_HARDEN:BOOL=ON' "$cache" && grep -qx 'ORB_SANITIZE:STRING=' "$cache" &&
        ! grep -qx 'ORB_FUZZ:BOOL=ON' "$cache"
}

# fail MESSAGE...: tells what failed, the screen of every tmux window and each file of
# E2E_LOGS that holds something, then ends the script with status 1 (inside $(...) it
# ends that subshell alone, and the caller sees the value it expected missing).
# Everything goes to standard error, so a fail inside $(...) adds nothing to the value.
fail() {
    {
        echo "FAIL: $*"
        if tm has-session 2>/dev/null; then
            local w
            for w in $(tm list-windows -a -F '#{session_name}:#{window_name}' 2>/dev/null); do
                echo "--- screen of $w:"
                tm capture-pane -p -t "$w" 2>/dev/null || true
            done
        fi
        local f
        for f in "${E2E_LOGS[@]}"; do
            [ -s "$f" ] || continue
            echo "--- $f:"
            cat "$f"
        done
    } >&2
    exit 1
}

# free_port: a TCP port on 127.0.0.1 that was free a moment ago (bound, read back and
# let go), of the system's choosing, for a server the script starts; free_port_in LOW
# HIGH: one between LOW and HIGH, for a server that takes no port above HIGH. Each
# prints nothing and fails when none could be had.
free_port() { free_port_in 0 0; }
free_port_in() {
    python3 - "$1" "$2" <<'PY'
import random, socket, sys
low, high = int(sys.argv[1]), int(sys.argv[2])
for _ in range(50):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", random.randint(low, high) if high else 0))
    except OSError:
        continue
    print(s.getsockname()[1])
    sys.exit(0)
sys.exit(1)
PY
}

# wait_for SECONDS COMMAND...: runs COMMAND (a program, a function or eval and a string)
# every 50 ms, its output dropped, until it succeeds (status 0) or SECONDS (a whole
# number) have passed (status 1).
wait_for() {
    local now=${EPOCHREALTIME//[.,]/} end
    end=$(( now + $1 * 1000000 ))
    shift
    while ! "$@" >/dev/null 2>&1; do
        now=${EPOCHREALTIME//[.,]/}
        [ "$now" -lt "$end" ] || return 1
        sleep 0.05
    done
}

# tls_ca NAME: a CA of the test in $WORK (NAME.key, NAME.pem). tls_cert NAME CA SAN: a
# certificate NAME.pem (key NAME.key) signed by CA for subjectAltName SAN ("IP:127.0.0.1",
# "IP:127.0.0.1, DNS:localhost"), its first name as its common name.
tls_ca() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=orbtools test $1" \
        -keyout "$WORK/$1.key" -out "$WORK/$1.pem" 2>/dev/null || fail "openssl: CA $1"
}
tls_cert() {
    local cn=${3#*:}
    openssl req -newkey rsa:2048 -nodes -subj "/CN=${cn%%,*}" -keyout "$WORK/$1.key" -out "$WORK/$1.csr" 2>/dev/null
    printf 'subjectAltName = %s\n' "$3" > "$WORK/$1.ext"
    openssl x509 -req -in "$WORK/$1.csr" -CA "$WORK/$2.pem" -CAkey "$WORK/$2.key" -CAcreateserial -days 2 \
        -extfile "$WORK/$1.ext" -out "$WORK/$1.pem" 2>/dev/null || fail "openssl: certificate $1"
}
