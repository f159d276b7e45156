#!/bin/bash
# Runs every benchmark program (named *_bench) in <build>/bench and every bench/*_bench.sh script.
# Usage: bench/run_all.sh <build dir>. Exits non-zero when any of them failed.
set -u
build=${1:?usage: run_all.sh <build dir>}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for program in "$build"/bench/*_bench; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" || status=1
done
for script in "$here"/*_bench.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$script")"
  bash "$script" "$build" || status=1
done
exit $status
