#!/bin/bash
# Runs an older commit's programs and this tree's side by side on examples/ and compares
# every byte they write: the demo's scripted replay (the monitor's archive, snapshot
# dump, the channel report, the usage text it prints, what it sends the TNC, the
# playback's screen text), orbconv's listing, orbexport in each format, with --summary
# and --plot; and every seed of the fuzz corpora of orbconv and the playback as an
# archive (orbconv, orbexport jsonl and csv, a headless playback). The older commit is built in a temporary tree (kept, printed) unless
# OLD_BUILD names a build of it already made.
#   bash tools/compare_builds.sh [OLD_COMMIT] [NEW_BUILD]   (default HEAD~1, build/release)
# Prints one line per output, "same" or "DIFFERS", and ends with status 1 on a difference.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
old_commit=${1:-HEAD~1}
new_build=$(cd "${2:-$src/build/release}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orbcompare.XXXXXX")
echo "work folder: $work"

if [ -n "${OLD_BUILD:-}" ]; then
    old_build=$(cd "$OLD_BUILD" && pwd)
else
    mkdir "$work/old-src"
    git -C "$src" archive "$old_commit" | tar -x -C "$work/old-src"
    cmake -S "$work/old-src" -B "$work/old-src/build" -G Ninja -DORB_WERROR=ON -DORB_BENCH=OFF > /dev/null
    ninja -C "$work/old-src/build" -j4 monitor/orb5mon converter/orbconv exporter/orbexport > /dev/null
    old_build=$work/old-src/build
fi

# One run of every output with the programs of build into folder out.
run_all() {
    local build=$1 out=$2
    mkdir -p "$out/data"
    (
        cd "$out"
        export SATCFG="$src/examples" SATDATA="$out/data"
        unset COMIN COM1 COM2
        cp "$src/examples/quill5.kiss" .
        # The replay runs to its end before any key is read: the keys wait for the
        # archive to hold every good packet, so both runs dump the same screen.
        {
            for _ in $(seq 600); do
                [ "$(stat -c %s data/126122021.5tp 2> /dev/null || echo 0)" -ge \
                    "$(stat -c %s "$src/examples/126122021.5tp")" ] && break
                sleep 0.05
            done
            printf d
            for _ in $(seq 200); do [ -s data/spool.tlm ] && break; sleep 0.05; done
            printf w
            for _ in $(seq 200); do [ -s cfgspool ] && break; sleep 0.05; done
            printf q
        } | "$build/monitor/orb5mon" /r quill5.kiss /a > monitor.out 2> monitor.err || true
        "$build/converter/orbconv" data/126122021.5tp > orbconv.out 2>&1 || true
        for f in csv wide jsonl influx; do
            "$build/exporter/orbexport" --format "$f" data > "export.$f" 2>&1 || true
        done
        "$build/exporter/orbexport" --summary data > export.summary 2>&1 || true
        "$build/exporter/orbexport" --plot plots data > /dev/null 2>&1 || true
        frames=$(sed -n 's/^Frames     : //p' orbconv.out)
        { for _ in $(seq "${frames:-1}"); do sleep 0.02; printf ' '; done; } |
            "$build/monitor/orb5mon" /t data/126122021.5tp > playback.out 2> playback.err || true
    )
    run_corpora "$build" "$out/corpus"
}

# Every seed of the archive readers' fuzz corpora (orbconv's and the playback's), each
# taken as an archive file: orbconv's listing, orbexport's jsonl and csv, and a headless
# playback with a key for every record waiting on its standard input.
run_corpora() {
    local build=$1 out=$2 corpus seed dir
    for corpus in orbconv playback; do
        for seed in "$src/fuzz/corpus/$corpus"/*; do
            dir=$out/$corpus/$(basename "$seed")
            mkdir -p "$dir/data"
            cp "$seed" "$dir/data/26122021.5tp"
            pushd "$dir" > /dev/null
            SATCFG=$src/examples SATDATA=$dir/data \
                "$build/converter/orbconv" data/26122021.5tp > orbconv.out 2>&1 || true
            for f in jsonl csv; do
                SATCFG=$src/examples SATDATA=$dir/data \
                    "$build/exporter/orbexport" --format "$f" data > "export.$f" 2>&1 || true
            done
            head -c 4000 /dev/zero | tr '\0' ' ' |
                SATCFG=$src/examples SATDATA=$dir/data timeout 20 \
                    "$build/monitor/orb5mon" /t data/26122021.5tp > playback.out \
                    2> playback.err || true
            rm data/26122021.5tp
            popd > /dev/null
        done
    done
}

run_all "$old_build" "$work/old"
run_all "$new_build" "$work/new"

# The snapshot dump's first line is the clock when the key came ("Time       : ..."):
# the only text that two runs cannot share. It is compared without that line, which
# is shown for both.
for run in old new; do
    [ -f "$work/$run/data/spool.tlm" ] || continue
    echo "$run dump $(head -1 "$work/$run/data/spool.tlm" | tr -d '\r')"
    sed 1d "$work/$run/data/spool.tlm" > "$work/$run/spool-but-time"
    rm "$work/$run/data/spool.tlm"
done

status=0
while IFS= read -r file; do
    rel=${file#"$work/old/"}
    if cmp -s "$file" "$work/new/$rel"; then
        echo "same     $rel"
    else
        echo "DIFFERS  $rel"
        status=1
    fi
done < <(find "$work/old" -type f -not -name quill5.kiss | sort)
while IFS= read -r file; do
    rel=${file#"$work/new/"}
    [ -e "$work/old/$rel" ] || { echo "DIFFERS  $rel (only in the new run)"; status=1; }
done < <(find "$work/new" -type f | sort)
exit "$status"
