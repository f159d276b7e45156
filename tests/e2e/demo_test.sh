#!/usr/bin/env bash
# make demo stays true: the demo runs to its end on the bundled example data. Its files
# go to a folder inside the work folder (TMPDIR), so nothing stays behind.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need "$ORB_BIN/monitor/orb5mon" "$ORB_BIN/converter/orbconv"
out=$WORK/demo.out
if ! TMPDIR=$WORK timeout 60 bash "$ORB_SRC/tools/demo.sh" "$ORB_BIN" > "$out" 2>&1 < /dev/null; then
    cat "$out"
    echo "FAIL: the demo did not run to its end"
    exit 1
fi
grep -q '^Frames     : 81$' "$out" || { cat "$out"; echo "FAIL: converter summary"; exit 1; }
echo PASS
