#!/usr/bin/env bash
# The example pass of examples/ is what tools/make_examples.sh makes from orbsim's seed:
# the raw capture and its archive, byte for byte.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need "$ORB_BIN/simulator/orbsim" "$ORB_BIN/monitor/orb5mon" "$ORB_BIN/converter/orbconv"
TMPDIR=$WORK timeout 60 bash "$ORB_SRC/tools/make_examples.sh" "$ORB_BIN" "$WORK/made" > "$WORK/made.out" 2>&1 ||
    { cat "$WORK/made.out"; fail "make_examples.sh did not run to its end"; }
for f in quill5.kiss 126122021.5tp; do
    cmp "$ORB_SRC/examples/$f" "$WORK/made/$f" || fail "examples/$f is not what make_examples.sh makes"
done
echo PASS
