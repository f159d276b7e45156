#!/usr/bin/env bash
# A long pass from orbsim with every KISS fault, written to a file and replayed with
# orb5mon /r /a: the archive, listed by orbconv, holds exactly the samples of the good
# frames orbsim logged. The pass holds noise ending in FESC right before the FEND of a
# good frame (a FEND is never data: the noise is dropped, the frame taken). Replayed on
# the pane's terminal the monitor waits for the quit key at the end of the file; with
# no terminal on standard input it ends by itself with status 0 and the same archive.
. "$(dirname "$0")/orbsim_lib.sh"

"$orbsim" --seed 12 --bad-check 0.2 --other 0.2 --noise 0.3 --escapes 0.2 --drop-byte 0.1 \
    --breaks 0.1 --fast --duration 2450 --output "$WORK/pass.raw" --log "$WORK/sent.log" \
    2> "$WORK/sim.err" || fail "orbsim"
# The case this pass is kept for: a FESC right before a FEND (a good frame's, as the
# log's count below shows).
python3 - "$WORK/pass.raw" <<'PY' || fail "no FESC before a FEND in the pass"
import sys
sys.exit(0 if b"\xdb\xc0" in open(sys.argv[1], "rb").read() else 1)
PY
sent=$(sed -n 's/^orbsim: \([0-9]*\) good frames sent$/\1/p' "$WORK/sim.err")
[ "$sent" = 1489 ] || fail "orbsim sent $sent good frames"
[ "$(wc -l < "$WORK/sent.log")" = $((sent * 23)) ] || fail "log of $sent frames"

# On a terminal: the archive fills, the monitor waits at the end of the file.
mkdir "$WORK/data"
start_monitor "SATDATA=$WORK/data" -- /a "/r$WORK/pass.raw"
wait_for 30 has_files "$WORK/data" || fail "no archive"
archive=$(one_archive "$WORK/data")
wait_for 30 size_at_least "$archive" $((sent * 56)) || fail "archive short: $(stat -c %s "$archive")"
[ -e "$WORK/status" ] && fail "the monitor ended at the end of the file on a terminal"
quit_monitor
listing_samples "$archive" > "$WORK/got"
cmp "$WORK/got" "$WORK/sent.log" || fail "listing differs: $(diff "$WORK/got" "$WORK/sent.log" | head)"

# No terminal on standard input (nor a controlling one): the end of the file ends the
# run, status 0, the usage text printed as at every normal end; the same archive.
mkdir "$WORK/data2"
rc=0
(cd "$WORK" && SATDATA=$WORK/data2 SATCFG=$ORB_SRC/examples timeout 60 setsid \
    "$monitor" /a "/r$WORK/pass.raw" < /dev/null > "$WORK/stdout" 2> "$WORK/stderr") || rc=$?
[ "$rc" = 0 ] || fail "with no terminal the replay ended with status $rc"
usage_printed || fail "no usage text at the end: $(tail -3 "$WORK/stdout")"
cmp "$(one_archive "$WORK/data2")" "$archive" || fail "the archive without a terminal differs"
echo PASS
