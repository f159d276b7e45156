# Shared by the kiss_*_test.sh end-to-end tests: a private tmux server, the far end of
# the link (tests/e2e/kiss_peer.py), waits with a deadline, screen rows, frames.
# Needs ORB_BIN and ORB_SRC; sets work, sock. Every wait gives up after its deadline.
set -euo pipefail

monitor=$ORB_BIN/monitor/orb5mon
kissframe=$ORB_BIN/tools/kissframe
work=$(mktemp -d /tmp/orb-kiss-XXXXXX)
sock=orb-kiss-$$-$RANDOM
peer_pid=

cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    touch "$work/stop"
    if [ -n "$peer_pid" ]; then
        kill "$peer_pid" 2>/dev/null || true
        wait "$peer_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if tmux -L "$sock" has-session 2>/dev/null; then
        echo "--- screen:" >&2
        tmux -L "$sock" capture-pane -p -t orb >&2 || true
    fi
    exit 1
}

# wait_for SECONDS COMMAND...: runs the command every 50 ms until it succeeds.
wait_for() {
    local tries=$(( $1 * 20 )); shift
    while ! "$@" >/dev/null 2>&1; do
        tries=$(( tries - 1 ))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

# start_peer pty|tcp: the far end of the link, in the background.
start_peer() {
    python3 "$ORB_SRC/tests/e2e/kiss_peer.py" "$1" "$work" 150 &
    peer_pid=$!
    if [ "$1" = pty ]; then
        wait_for 10 test -s "$work/slave" || fail "no pseudo-terminal"
    else
        wait_for 10 test -s "$work/port" || fail "no TCP server"
    fi
}

# start_monitor ENV-ASSIGNMENTS... -- ARGS...: orb5mon in an 80x25 tmux pane; its exit
# status lands in $work/status, its standard output in $work/stdout.
start_monitor() {
    local envs=() args=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do envs+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    args=("$@")
    printf '%q ' env "${envs[@]}" "SATCFG=$ORB_SRC/examples" "$monitor" "${args[@]}" > "$work/cmd"
    tmux -L "$sock" -f /dev/null new-session -d -s orb -x 80 -y 25 \
        "cd $work && $(cat "$work/cmd") > $work/stdout 2> $work/stderr; echo \$? > $work/status"
}

# row N: line N of the screen, trailing blanks cut.
row() {
    tmux -L "$sock" capture-pane -p -t orb | sed -n "${1}p" | sed 's/ *$//'
}

# slot NAME VALUE: one 26-column slot of a telemetry page, the name in 16 columns and
# the value field in 10.
slot() { printf '%-16.16s%-10s' "$1" "$2"; }

# screen_has TEXT: some row holds TEXT.
screen_has() {
    tmux -L "$sock" capture-pane -p -t orb | grep -qF -- "$1"
}

# expect_row N TEXT: row N is exactly TEXT (trailing blanks aside).
expect_row() {
    local got
    got=$(row "$1")
    [ "$got" = "$(printf '%s' "$2" | sed 's/ *$//')" ] || fail "row $1: got '$got', expected '$2'"
}

# send NAME BYTES-FILE: hands a file to the far end, which sends it as a whole.
send() {
    cp "$2" "$work/$1.tmp"
    mv "$work/$1.tmp" "$work/send-$1.bin"
    wait_for 10 test -e "$work/send-$1.sent" || fail "the far end did not send $1"
}

# received_is FILE: the far end has received exactly the bytes of FILE.
received_is() {
    cmp -s "$work/received" "$1"
}

# wait_exit: the monitor ended; its status.
wait_exit() {
    wait_for 20 test -s "$work/status" || fail "the monitor did not end"
    cat "$work/status"
}

# usage_printed: the monitor's standard output ends with its usage text, exactly (the
# bytes of tests/fixtures/orb5mon_usage.txt).
usage_printed() {
    local expect=$ORB_SRC/tests/fixtures/orb5mon_usage.txt n
    n=$(wc -c < "$expect")
    tail -c "$n" "$work/stdout" | cmp -s - "$expect"
}

# ended_normally: the monitor ended with status 0 and its usage text.
ended_normally() {
    [ "$(wait_exit)" = 0 ] || fail "exit status $(cat "$work/status")"
    usage_printed || fail "no usage text: $(cat "$work/stdout")"
}
