#!/usr/bin/env bash
# make demo stays true: the demo runs to its end on the bundled example data.
set -euo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if ! timeout 60 bash "$ORB_SRC/tools/demo.sh" "$ORB_BIN" > "$out" 2>&1 < /dev/null; then
    cat "$out"
    echo "FAIL: the demo did not run to its end"
    exit 1
fi
grep -q '^Frames     : 36$' "$out" || { cat "$out"; echo "FAIL: converter summary"; exit 1; }
echo PASS
