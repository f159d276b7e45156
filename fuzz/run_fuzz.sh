#!/usr/bin/env bash
# Runs each fuzz harness of a built fuzz tree for some seconds on a copy of its seed
# corpus (fuzz/corpus/<harness>), all at once; the copies, logs and any crash inputs
# stay in <tree>/run/<harness>. Fails when a harness found a crash, a hang or a leak.
#   bash fuzz/run_fuzz.sh <tree> <seconds> <harness>...
set -uo pipefail
tree=$1 seconds=$2
shift 2
src=$(cd "$(dirname "$0")" && pwd)
pids=()
for h in "$@"; do
  run="$tree/run/$h"
  rm -rf "$run" && mkdir -p "$run/corpus" || exit 1
  cp "$src/corpus/$h"/* "$run/corpus/"
  "$tree/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$run/" "$run/corpus" > "$run/log" 2>&1 &
  pids+=($!)
done
failed=0
i=0
for h in "$@"; do
  if wait "${pids[$i]}"; then
    echo "fuzz_$h: $(grep -m1 '^stat::number_of_executed_units' "$tree/run/$h/log" | sed 's/.*: //') inputs, nothing found"
  else
    failed=1
    echo "fuzz_$h: FOUND A FAULT; log $tree/run/$h/log, input:"
    find "$tree/run/$h" -maxdepth 1 -regextype posix-extended -regex '.*/(crash|timeout|leak|oom|slow-unit)-[^/]*' |
        sort | sed 's|^|  |'
  fi
  i=$((i + 1))
done
exit $failed
