#!/usr/bin/env bash
# The demo: orb5mon receives a simulated pass of Quill-5 from the bundled raw capture of
# a TNC (examples/pass.kiss) with the example configuration, archives every good
# packet, writes a snapshot dump on the key d, and quits on q; orbconv turns the
# archive into the plotting listing; the monitor plays the archive back record by
# record. Keys come from a script; on a terminal the screen shows while it runs.
#   bash tools/demo.sh [BUILD_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/release}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orbdemo.XXXXXX")
mkdir "$work/data"
cd "$work"
export SATCFG="$src/examples" SATDATA="$work/data"
unset COMIN COM1 COM2
say() { printf '\n== %s\n' "$*"; }
dos() { tr -d '\r' < "$1"; }

cp "$src/examples/pass.kiss" .
say "1. orb5mon /r pass.kiss /a   (a pass replayed from examples/ as the TNC delivered it)"
# Wait while the pass runs through, dump (d), show the first status page (5), quit (q).
{ sleep 2; printf d; sleep 1; printf 5; sleep 2; printf q; } |
    "$build/monitor/orb5mon" /r pass.kiss /a > monitor.out 2> monitor.err
echo "exit status 0; the usage text it printed on the way out:"
tr '\r' '\n' < monitor.out | sed -n '/^corvid/,$p' | sed 's/^/    /'
echo "standard error (loading the configuration and limits):"
tr '\r' '\n' < monitor.err | grep -v '^$' | tail -3 | sed 's/^/    /'
echo "sent to the TNC (comout): $(od -An -c comout | tr -s ' ' | tr -d '\n')"

say "2. The snapshot dump, SATDATA/spool.tlm (key d)"
dos data/spool.tlm

say "3. The archive: one file for the pass, named after the hour of its first packet"
archive=$(ls data/*.5tp)
ls -l data | sed 1d

say "4. orbconv $(basename "$archive")"
"$build/converter/orbconv" "$archive" | tee orbconv.out
listing=$(basename "${archive%.5tp}").5at
echo "first lines of $listing:"
dos "$listing" | sed -n 1,12p
# 38 frames were sent: the one spoiled by noise and the other station's are dropped.
grep -q '^Frames     : 36$' orbconv.out || { echo "demo: the archive should hold 36 packets" >&2; exit 1; }

say "5. orb5mon /t $(basename "$archive")   (playback: each blank shows the next record)"
{ for _ in $(seq 36); do sleep 0.05; printf ' '; done; } |
    "$build/monitor/orb5mon" /t "$archive" > playback.out 2> playback.err
echo "the playback ended at the end of the archive with exit status 0."

say "Done. Files of this run are in $work"
