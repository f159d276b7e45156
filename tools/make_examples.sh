#!/usr/bin/env bash
# Makes the example pass of examples/ from orbsim's seed: the raw capture of a TNC in
# KISS mode (quill5.kiss, a pass of 90 s with a few faults mixed in) and the archive
# that orb5mon /r ... /a writes from it (126122021.5tp: the good frames alone). The same
# programs give the same bytes; tests/e2e/demo_examples_test.sh checks the committed ones.
#   bash tools/make_examples.sh [BUILD_DIR [OUT_DIR]]     (default build/release, examples)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/release}" && pwd)
out=$(mkdir -p "${2:-$src/examples}" && cd "${2:-$src/examples}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orbexamples.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The pass: seed 12 starts at 1797800700 (2026-12-20 21:05:00 UTC), so its archive is
# named after the hour 126122021. The transmitter is over its limit from the 5th second.
"$build/simulator/orbsim" --seed 12 --duration 90 --fast --output "$work/quill5.kiss" \
    --bad-check 0.03 --other 0.03 --noise 0.05 --escapes 0.05 --drop-byte 0.02 --breaks 0.02 \
    2> "$work/sim.err"
good=$(sed -n 's/^orbsim: \([0-9]*\) good frames sent$/\1/p' "$work/sim.err")
[ -n "$good" ] || { cat "$work/sim.err" >&2; echo "make_examples: orbsim failed" >&2; exit 1; }

# The archive: the capture replayed through the monitor's receive path, headless; q
# once every good frame is in the archive (each record is on disk once written).
mkdir "$work/data" "$work/run"
cp "$work/quill5.kiss" "$work/run/"
archived() {
    local a
    a=$(ls "$work/data"/*.5tp 2>/dev/null) || return 1
    local said
    said=$(cd "$work/run" && "$build/converter/orbconv" "$a" "$work/run/check.at") || return 1
    grep -q "^Frames     : $good$" <<< "$said"
}
{
    for _ in $(seq 200); do archived && break; sleep 0.05; done
    printf q
} | (cd "$work/run" && env -u COM1 -u COM2 -u COMIN SATCFG="$src/examples" SATDATA="$work/data" \
        "$build/monitor/orb5mon" /r quill5.kiss /a > /dev/null 2>&1)
archived || { echo "make_examples: the archive does not hold the $good good frames" >&2; exit 1; }

cp "$work/quill5.kiss" "$work/data/126122021.5tp" "$out/"
echo "make_examples: $out/quill5.kiss ($(stat -c %s "$out/quill5.kiss") bytes)," \
    "$out/126122021.5tp ($good packets, $(stat -c %s "$out/126122021.5tp") bytes)"
