#!/bin/bash
# Runs every benchmark program (named *_bench) in <build>/bench and every bench/*_bench.sh
# script, shows what each prints, and writes the figures to bench/RESULTS.md: a section
# per benchmark with the command that reproduces it and a table of its own output lines.
# The scripts measure beside their anchors (cat, a reference converter, orbconv, an idle
# goal) and print both; the Google Benchmark programs give times on the machine named,
# with no anchor of their own.
# Usage: bench/run_all.sh <build dir> [results file]. Exits non-zero when any failed.
set -u
build=${1:?usage: run_all.sh <build dir> [results file]}
here=$(cd "$(dirname "$0")" && pwd)
results=${2:-$here/RESULTS.md}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orbbench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
status=0

# cell TEXT: the text as one markdown table cell (| escaped, blanks at the ends cut).
cell() { sed -e 's/^ *//' -e 's/ *$//' -e 's/|/\\|/g'; }

{
  echo "# Benchmark results"
  echo
  echo "Written by \`bash bench/run_all.sh $build\` (\`make bench\`) on"
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown),"
  echo "$(uname -srm), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "Each table holds what the benchmark printed; the scripts print each figure beside its"
  echo "anchor, the programs' times stand alone."
} > "$tmp/results"

for program in "$build"/bench/*_bench; do
  { [ -f "$program" ] && [ -x "$program" ]; } || continue
  name=$(basename "$program")
  echo "== $name"
  rc=0
  "$program" --benchmark_color=false > "$tmp/out" 2> "$tmp/err" || rc=$?
  [ "$rc" = 0 ] || status=1
  cat "$tmp/out"
  {
    echo
    echo "## $name"
    echo
    echo "    $build/bench/$name"
    echo
    machine=$(sed -n 's/^Run on (\(.*\))$/\1/p' "$tmp/err")
    echo "Times on this machine (${machine:-not told}), exit status $rc. No anchor runs beside"
    echo "them: to compare two commits, run both trees' programs side by side."
    echo
    echo "| benchmark | time | CPU | iterations | counters |"
    echo "|---|---|---|---|---|"
    awk '/^-+$/ { next } /^Benchmark / { next }
         NF >= 6 { c = ""; for (i = 7; i <= NF; i++) c = c (i > 7 ? " " : "") $i
                   gsub(/\|/, "\\|", c)
                   printf "| %s | %s %s | %s %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, c }' "$tmp/out"
  } >> "$tmp/results"
done

for script in "$here"/*_bench.sh; do
  [ -f "$script" ] || continue
  name=$(basename "$script")
  echo "== $name"
  rc=0
  # The soak runs 30 minutes on its own; here it runs SOAK_SECONDS (2 minutes unless set).
  SOAK_SECONDS=${SOAK_SECONDS:-120} bash "$script" "$build" > "$tmp/out" 2>&1 || rc=$?
  [ "$rc" = 0 ] || status=1
  cat "$tmp/out"
  {
    echo
    echo "## $name"
    echo
    if [ "$name" = soak_bench.sh ]; then
      echo "    SOAK_SECONDS=${SOAK_SECONDS:-120} bash bench/$name $build   # 30 minutes without SOAK_SECONDS"
    else
      echo "    bash bench/$name $build"
    fi
    echo
    echo "Exit status $rc."
    echo
    echo "| what it printed |"
    echo "|---|"
    grep -v '^[[:space:]]*$' "$tmp/out" | cell | sed 's/.*/| & |/'
  } >> "$tmp/results"
done

cp "$tmp/results" "$results"
echo "== results in $results"
exit $status
