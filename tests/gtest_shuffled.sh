#!/usr/bin/env bash
# Runs every GoogleTest program of a build tree on its own, its cases in a random order and
# the whole program three times over (--gtest_shuffle --gtest_repeat=3), so that a case
# that leans on what another case or an earlier round left behind fails. The programs
# are the ones ctest knows in that tree, each run once with the environment and working
# folder ctest gives it; JOBS of them at a time. Prints one line a program and, for a
# failed one, its output with the seed that reproduces the order.
# Usage: tests/gtest_shuffled.sh BUILD_DIR   Exits 1 when any program failed.
set -u
build=$(cd "${1:?usage: gtest_shuffled.sh BUILD_DIR}" && pwd) || exit 2
jobs=${JOBS:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/orb-gtest-XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# One line a program: its path, its working folder, then its environment, tab-separated.
(cd "$build" && ctest --show-only=json-v1) | python3 -c '
import json, sys
seen = set()
for t in json.load(sys.stdin)["tests"]:
    cmd = t.get("command") or []
    if len(cmd) < 2 or not any(a.startswith("--gtest_filter=") for a in cmd[1:]):
        continue
    if cmd[0] in seen:
        continue
    seen.add(cmd[0])
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    print("\t".join([cmd[0], props.get("WORKING_DIRECTORY", ".")] + props.get("ENVIRONMENT", [])))
' > "$work/programs" || { echo "FAIL: ctest cannot list the tests of $build"; exit 1; }
[ -s "$work/programs" ] || { echo "FAIL: no GoogleTest program in $build"; exit 1; }

# run_one LINE: one program of the list, shuffled and repeated; its output in $work.
# shellcheck disable=SC2317  # called by the shells xargs starts
run_one() {
    local program dir env=()
    IFS=$'\t' read -r -a fields <<< "$1"
    program=${fields[0]}
    dir=${fields[1]}
    env=("${fields[@]:2}")
    local log
    log="$work/$(basename "$program").log"
    if (cd "$dir" && env "${env[@]}" timeout 900 "$program" --gtest_shuffle --gtest_repeat=3) > "$log" 2>&1; then
        echo "ok      $program"
    else
        echo "FAILED  $program"
        echo "$log" >> "$work/failed"
    fi
}
export -f run_one
export work

# shellcheck disable=SC2016  # $1 is the inner shell's
tr '\n' '\0' < "$work/programs" | xargs -0 -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}
[ -e "$work/failed" ] || {
    echo "every GoogleTest program passed shuffled, three rounds: $(wc -l < "$work/programs") programs"
    exit 0
}
# What each failed program said: the order's seed and its failures, or the end of its
# output when it ended without a word of GoogleTest's (a crash, the timeout).
while read -r log; do
    echo "--- $(basename "$log" .log):"
    if grep -q '^\[  FAILED  \]' "$log"; then
        awk '/Randomizing tests/ { print; next }
             /: Failure$/ { on = 1 }
             on { print }
             /^\[  FAILED  \]/ { on = 0 }' "$log" | head -80
    else
        tail -30 "$log"
    fi
done < "$work/failed"
exit 1
