#!/usr/bin/env bash
# The demo of the toolset.
#   bash tools/demo.sh [BUILD_DIR]
#
# On a terminal (standard input and output both a tty) it is live: orbsim sends a pass
# of Quill-5 at 9600 baud on a pseudo-terminal, as a TNC in KISS mode would, and
# orb5mon /a receives it in this terminal with the example configuration; you drive the
# monitor with its keys. After q the simulator is stopped, the archive is listed and
# converted with orbconv, and the script tells where the files are.
#
# Without a terminal (make test, a pipe, CI) it is scripted: orb5mon replays the bundled
# raw capture of a TNC (examples/quill5.kiss, made by orbsim) with the example
# configuration, archives every good packet, writes a snapshot dump on the key d, and
# quits on q; orbconv turns the archive into the plotting listing; the monitor plays the
# archive back record by record. Keys come from a script.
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

live() {
    local sim_pid rc=0
    # The simulator runs until it is stopped: an endless pass, paced at 9600 baud. Its
    # TNC answers the monitor's start (break, "kiss on", "restart") and then sends frames.
    "$build/simulator/orbsim" --pty --link "$work/tnc" --baud 9600 --duration 0 \
        > sim.out 2> sim.err &
    sim_pid=$!
    echo "$sim_pid" > sim.pid
    trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do [ -L "$work/tnc" ] && break; sleep 0.05; done
    [ -L "$work/tnc" ] || { cat sim.err >&2; echo "demo: orbsim made no pseudo-terminal" >&2; exit 1; }

    cat <<TEXT

orbtools demo: a live pass of the satellite Quill-5 from the simulator orbsim.
orbsim plays a TNC in KISS mode at 9600 baud on a pseudo-terminal; orb5mon /a
receives it here with the example configuration and archives every packet:
  COM1=$work/tnc
  SATCFG=$src/examples
  SATDATA=$work/data

Keys of the monitor (no Enter needed):
  0-4        telemetry pages (page 0: the power system; values outside their
             limits, such as a hot transmitter, are drawn in the limit colour)
  5-9 or s   status pages
  h or ?     help          d  snapshot to SATDATA/spool.tlm
  f          link statistics (frames, packets, ring overflows; Esc returns)
  g          history graph of a channel (Left, Right step it; Esc returns)
  n # ) !    step the colours of names, values, 0 bits and 1 bits
  q          quit (Ctrl-C ends it too)

TEXT
    read -r -p "Press Enter to start the monitor. " _ || true
    COM1="$work/tnc" "$build/monitor/orb5mon" /a /b9600 || rc=$?
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    trap - EXIT
    echo
    echo "orb5mon ended with status $rc; $(cat sim.err)"

    say "The archive of the pass, named after the UTC hour of its first packet"
    # shellcheck disable=SC2012  # a listing for the reader, sizes and times
    ls -l data | sed 1d
    local archive
    for archive in data/*.5tp; do
        [ -f "$archive" ] || { echo "no packet was received, so no archive was written"; break; }
        say "orbconv $archive"
        "$build/converter/orbconv" "$archive"
    done
    say "Files of this run"
    local f
    for f in "$work"/data/*.5tp; do [ -f "$f" ] && echo "  archive:   $f"; done
    for f in "$work"/*.5at; do [ -f "$f" ] && echo "  listing:   $f"; done
    echo "  folder:    $work"
}

scripted() {
    cp "$src/examples/quill5.kiss" .
    say "1. orb5mon /r quill5.kiss /a   (a pass from orbsim, replayed as the TNC delivered it)"
    # Wait while the pass runs through, dump (d), show the first status page (5), quit (q).
    { sleep 2; printf d; sleep 1; printf 5; sleep 2; printf q; } |
        "$build/monitor/orb5mon" /r quill5.kiss /a > monitor.out 2> monitor.err
    echo "exit status 0; the usage text it printed on the way out:"
    tr '\r' '\n' < monitor.out | sed -n '/^corvid/,$p' | sed 's/^/    /'
    echo "standard error (loading the configuration and limits):"
    tr '\r' '\n' < monitor.err | grep -v '^$' | tail -3 | sed 's/^/    /'
    echo "sent to the TNC (comout): $(od -An -c comout | tr -s ' ' | tr -d '\n')"

    say "2. The snapshot dump, SATDATA/spool.tlm (key d)"
    dos data/spool.tlm

    say "3. The archive: one file for the pass, named after the hour of its first packet"
    local archive listing
    archive=$(ls data/*.5tp)
    # shellcheck disable=SC2012  # a listing for the reader, sizes and times
    ls -l data | sed 1d

    say "4. orbconv $(basename "$archive")"
    "$build/converter/orbconv" "$archive" | tee orbconv.out
    listing=$(basename "${archive%.5tp}").5at
    echo "first lines of $listing:"
    dos "$listing" | sed -n 1,12p
    # The capture holds 90 frames of telemetry and a few faults; the good frames alone
    # are archived, byte for byte as in examples/126122021.5tp.
    cmp -s "$archive" "$src/examples/126122021.5tp" ||
        { echo "demo: the archive differs from examples/126122021.5tp" >&2; exit 1; }
    local frames
    frames=$(sed -n 's/^Frames     : //p' orbconv.out)

    say "5. orb5mon /t $(basename "$archive")   (playback: each blank shows the next record)"
    { for _ in $(seq "$frames"); do sleep 0.05; printf ' '; done; } |
        "$build/monitor/orb5mon" /t "$archive" > playback.out 2> playback.err
    echo "the playback ended at the end of the archive with exit status 0."

    say "Done. Files of this run are in $work"
}

if [ -t 0 ] && [ -t 1 ]; then
    live
else
    scripted
fi
