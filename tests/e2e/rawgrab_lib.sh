# shellcheck shell=bash
# Shared by the rawgrab_*_test.sh end-to-end tests (on top of lib.sh): the pane line that
# runs rawgrab and then shows its status and whether the terminal modes came back, a
# pane's text, the lock files, and pseudo-terminals fed through a FIFO. It starts nothing
# by itself; every wait gives up after its deadline.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
RAWGRAB="$ORB_BIN/capture/rawgrab"
need "$RAWGRAB"

# screen PANE: the pane's text without the blank lines below it.
screen() { tm capture-pane -p -t "$1" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
# pane_matches PANE PATTERN: a line of the pane matches PATTERN (grep).
pane_matches() { screen "$1" | grep -q -- "$2"; }
has() { [ -e "$1" ]; }
# file_is FILE TEXT: FILE holds TEXT (as $(cat) gives it).
file_is() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }
# lock_files: the names of the lock files in $WORK, one a line; fails when there is none.
lock_files() { find "$WORK" -maxdepth 1 -name 'LCK..*' -printf '%f\n' | sort | grep .; }

# reported COMMAND: the shell line of a pane that runs COMMAND, then prints
# terminal=same or terminal=changed (stty -g before and after) and status=N, and stays.
reported() {
    printf '%s' "before=\$(stty -g); $1; s=\$?; \
[ \"\$before\" = \"\$(stty -g)\" ] && echo terminal=same || echo terminal=changed; \
echo status=\$s; sleep 100000"
}

# device NAME: a pseudo-terminal fed through the FIFO $WORK/NAME.feed, its helper's
# process id in NAME_pid; returns once its path is in $WORK/NAME.path.
device() {
    python3 "$ORB_SRC/tests/e2e/pty_feed.py" "$WORK/$1.path" "$WORK/$1.feed" 50 &
    E2E_PIDS+=($!)
    eval "${1}_pid=$!"
    wait_for 10 has "$WORK/$1.path" || fail "no pseudo-terminal $1"
}
