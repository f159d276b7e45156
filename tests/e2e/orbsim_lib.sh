# shellcheck shell=bash
# Shared by the orbsim_*_test.sh end-to-end tests (on top of kiss_lib.sh, which brings
# lib.sh and orb5mon in an 80x25 tmux pane): orbsim in the background, the end of a
# monitor run, and the samples of an archive as orbconv lists them.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/kiss_lib.sh"

orbsim=$ORB_BIN/simulator/orbsim
orbconv=$ORB_BIN/converter/orbconv
rawgrab=$ORB_BIN/capture/rawgrab
need "$orbsim" "$orbconv" "$rawgrab"
sim_pid=
# What orbsim said on standard error is shown with any failure.
E2E_LOGS+=("$WORK/sim.err")

# start_sim ARGS...: orbsim in the background; its standard output in $WORK/sim.out
# (the COM1 value comes first), standard error in $WORK/sim.err.
start_sim() {
    rm -f "$WORK/sim.out" "$WORK/sim.err"
    "$orbsim" "$@" > "$WORK/sim.out" 2> "$WORK/sim.err" &
    sim_pid=$!
    E2E_PIDS+=("$sim_pid")
    wait_for 10 test -s "$WORK/sim.out" || fail "orbsim printed no port"
}

# sim_ended: orbsim has ended (status 0) and said how many good frames it sent.
sim_ended() {
    local rc=0
    wait "$sim_pid" || rc=$?
    sim_pid=
    [ "$rc" = 0 ] || fail "orbsim ended with status $rc"
    grep -qE '^orbsim: [0-9]+ good frames sent$' "$WORK/sim.err" || fail "no summary"
}

# quit_monitor: the quit key; the monitor ends with status 0.
quit_monitor() {
    tm send-keys -t orb q
    [ "$(wait_exit)" = 0 ] || fail "monitor status $(cat "$WORK/status")"
}

# listing_samples ARCHIVE: "time channel value" for every sample of the archive, as
# orbconv lists them.
listing_samples() {
    (cd "$WORK" && "$orbconv" "$1" "$WORK/listing.txt" >/dev/null) || fail "orbconv"
    tr -d '\r' < "$WORK/listing.txt" |
        awk '/^\$T / { t = $2; next } /^\$/ { next } { sub(",", ""); print t, $1, $2 }'
}

# one_archive DIR: the single archive file in DIR.
one_archive() {
    local files=("$1"/*)
    { [ "${#files[@]}" = 1 ] && [ -f "${files[0]}" ]; } || fail "archives in $1: $(ls "$1")"
    echo "${files[0]}"
}

# has_files DIR: DIR holds something (for wait_for, which runs it again and again).
has_files() { [ -n "$(ls -A "$1")" ]; }

# size_at_least FILE BYTES
size_at_least() { [ "$(stat -c %s "$1")" -ge "$2" ]; }
