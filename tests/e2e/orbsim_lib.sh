# Shared by the orbsim_*_test.sh end-to-end tests: orbsim in the background, orb5mon in
# a private tmux server, waits with deadlines, and the samples of an archive as orbconv
# lists them. Needs ORB_BIN and ORB_SRC; sets work, sock. Cleans up on exit.
set -euo pipefail

orbsim=$ORB_BIN/simulator/orbsim
monitor=$ORB_BIN/monitor/orb5mon
orbconv=$ORB_BIN/converter/orbconv
rawgrab=$ORB_BIN/capture/rawgrab
work=$(mktemp -d /tmp/orbsim-e2e-XXXXXX)
sock=orbsim-$$-$RANDOM
sim_pid=

cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if tmux -L "$sock" has-session 2>/dev/null; then
        tmux -L "$sock" capture-pane -p -t orb >&2 || true
    fi
    [ -f "$work/sim.err" ] && sed 's/^/orbsim: /' "$work/sim.err" >&2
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

# start_sim ARGS...: orbsim in the background; its standard output in $work/sim.out
# (the COM1 value comes first), standard error in $work/sim.err.
start_sim() {
    rm -f "$work/sim.out" "$work/sim.err"
    "$orbsim" "$@" > "$work/sim.out" 2> "$work/sim.err" &
    sim_pid=$!
    wait_for 10 test -s "$work/sim.out" || fail "orbsim printed no port"
}

# sim_ended: orbsim has ended (status 0) and said how many good frames it sent.
sim_ended() {
    local rc=0
    wait "$sim_pid" || rc=$?
    sim_pid=
    [ "$rc" = 0 ] || fail "orbsim ended with status $rc"
    grep -qE '^orbsim: [0-9]+ good frames sent$' "$work/sim.err" || fail "no summary"
}

# start_monitor ENV... -- ARGS...: orb5mon in an 80x25 tmux pane, SATCFG at the
# examples; its exit status lands in $work/status.
start_monitor() {
    local envs=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do envs+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    printf '%q ' env "${envs[@]}" "SATCFG=$ORB_SRC/examples" "$monitor" "$@" > "$work/cmd"
    tmux -L "$sock" -f /dev/null new-session -d -s orb -x 80 -y 25 \
        "cd $work && $(cat "$work/cmd") > $work/stdout 2> $work/stderr; echo \$? > $work/status"
}

# quit_monitor: the quit key; the monitor ends with status 0.
quit_monitor() {
    tmux -L "$sock" send-keys -t orb q
    wait_for 20 test -s "$work/status" || fail "the monitor did not end"
    [ "$(cat "$work/status")" = 0 ] || fail "monitor status $(cat "$work/status")"
}

# listing_samples ARCHIVE: "time channel value" for every sample of the archive, as
# orbconv lists them.
listing_samples() {
    (cd "$work" && "$orbconv" "$1" "$work/listing.txt" >/dev/null) || fail "orbconv"
    tr -d '\r' < "$work/listing.txt" |
        awk '/^\$T / { t = $2; next } /^\$/ { next } { sub(",", ""); print t, $1, $2 }'
}

# one_archive DIR: the single archive file in DIR.
one_archive() {
    local files=("$1"/*)
    [ "${#files[@]}" = 1 ] && [ -f "${files[0]}" ] || fail "archives in $1: $(ls "$1")"
    echo "${files[0]}"
}

# has_files DIR: DIR holds something (for wait_for, which runs it again and again).
has_files() { [ -n "$(ls -A "$1")" ]; }

# size_at_least FILE BYTES
size_at_least() { [ "$(stat -c %s "$1")" -ge "$2" ]; }
