#!/usr/bin/env bash
# A long run of one fuzz harness, as recorded in fuzz/README.md: the harness of a built
# fuzz tree runs with <workers> parallel jobs for <seconds> of wall time each on a copy of
# its seed corpus in <tree>/long/<harness>, timed (CPU time of all jobs); then what the
# corpus grew is merged (-merge=1) into the named seeds in <tree>/long/<harness>/merged
# and the figures are printed. It does not touch fuzz/corpus: copy the merged folder
# there by hand.
#   bash fuzz/long_run.sh <tree> <harness> <workers> <seconds>   # run, merge, figures
#   bash fuzz/long_run.sh --figures <tree> <harness>             # merge and figures only
# The config and orbconv harnesses write a file for every input: give them TMPDIR=/dev/shm,
# or they wait on the disk most of the time and gather little CPU time.
set -uo pipefail
src=$(cd "$(dirname "$0")" && pwd)
figures_only=0
if [ "${1:-}" = "--figures" ]; then
  figures_only=1
  shift
fi
tree=$(cd "$1" && pwd) h=$2
run="$tree/long/$h"
bin="$tree/fuzz/fuzz_$h"

if [ $figures_only = 0 ]; then
  workers=$3 seconds=$4
  rm -rf "$run" && mkdir -p "$run/corpus" || exit 1
  cp "$src/corpus/$h"/* "$run/corpus/"
  # The jobs' logs go to fuzz-<n>.log in the current directory.
  (cd "$run" && /usr/bin/time -v -o time.txt "$bin" -jobs="$workers" -workers="$workers" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$run/" \
    corpus > log 2>&1)
fi

# The named seeds (*_valid, *_edge, *_malform) stay whole; the inputs of an earlier
# merge are in the grown corpus with the rest and are kept only for what they add, so
# the merged folder does not grow from run to run. Merged files keep libFuzzer's hash
# names.
rm -rf "$run/merged" && mkdir -p "$run/merged" || exit 1
cp "$src/corpus/$h"/*_valid "$src/corpus/$h"/*_edge "$src/corpus/$h"/*_malform "$run/merged/" 2>/dev/null
"$bin" -merge=1 "$run/merged" "$run/corpus" > "$run/merge.log" 2>&1 || exit 1
# Coverage of the merged corpus: one pass over it, no mutation.
"$bin" -runs=0 "$run/merged" > "$run/inited.log" 2>&1 || exit 1

# A run continued later on the same corpus keeps its logs in <tree>/long/<harness>/leg*/.
logs=$(ls "$run"/fuzz-*.log "$run"/leg*/fuzz-*.log 2>/dev/null)
times=$(ls "$run"/time.txt "$run"/leg*/time.txt 2>/dev/null)
# shellcheck disable=SC2086  # each log and time file a word of its own
execs=$(cat $logs | sed -n 's/^stat::number_of_executed_units: //p' |
  awk '{s += $1} END {print s + 0}')
# shellcheck disable=SC2086
user=$(cat $times | sed -n 's/.*User time (seconds): //p' | awk '{s += $1} END {print s}')
# shellcheck disable=SC2086
sys=$(cat $times | sed -n 's/.*System time (seconds): //p' | awk '{s += $1} END {print s}')
# shellcheck disable=SC2086
wall=$(cat $times | sed -n 's/.*Elapsed (wall clock) time.*: //p' | tr '\n' ' ')
last=$(for f in $logs; do grep -E '^#[0-9]+' "$f" | tail -1; done |
  sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' | sort -n -k2 | tail -1)
inited=$(grep -m1 'INITED' "$run/inited.log" | sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p')
found=$(find "$run" -maxdepth 2 -regextype posix-extended \
  -regex '.*/(leg[^/]*/)?(crash|timeout|leak|oom|slow-unit)-[^/]*' | wc -l)
echo "harness:           $h"
echo "executions:        $execs (all jobs)"
echo "CPU time:          $(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.1f min (user %.0f s, sys %.0f s)", (u + s) / 60, u, s}'), wall $wall"
echo "last cov/ft:       ${last:-?} (the best job at its end)"
echo "merged cov/ft:     ${inited:-?} (one pass over the merged corpus)"
named=$(find "$src/corpus/$h" -mindepth 1 -maxdepth 1 -regextype posix-extended -regex '.*_(valid|edge|malform)' | wc -l)
files() { find "$1" -mindepth 1 -maxdepth 1 | wc -l; }
echo "corpus:            started from $(files "$src/corpus/$h") files ($named named seeds), $(cat "$src/corpus/$h"/* | wc -c) bytes;" \
  "grown $(files "$run/corpus"); merged $(files "$run/merged") files, $(cat "$run/merged"/* | wc -c) bytes"
echo "findings:          $found"
