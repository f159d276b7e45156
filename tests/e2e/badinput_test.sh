#!/usr/bin/env bash
# Bad input through the real programs (under the sanitizers when ORB_BIN is their tree):
# configuration and limits files of binary garbage, of 1,000-character lines, with a
# sample count of 30,000, channel numbers -5 and 99,999, limits of nan and inf, empty
# files; archives of random bytes for playback and for orbconv. Each run ends in time
# with the system's own message and status, and no sanitizer report.
set -u
. "$(dirname "$0")/lib.sh"
ORB5MON="$ORB_BIN/monitor/orb5mon"
ORBCONV="$ORB_BIN/converter/orbconv"
need "$ORB5MON" "$ORBCONV"
cd "$WORK" || exit 1
export ORB_LOCK_DIR="$WORK" COMIN=/dev/null COM1=/dev/nonexistent-tty COM2=/dev/nonexistent-tty

# check NAME STATUS TEXT: the last run ended with STATUS, its output holds the line
# TEXT, and no sanitizer spoke.
check() {
    [ "$rc" = "$2" ] || fail "$1: status $rc, wanted $2: $(head -c 600 "$WORK/all")"
    grep -qF -- "$3" "$WORK/all" || fail "$1: no '$3' in: $(head -c 600 "$WORK/all")"
    ! grep -qE 'Sanitizer|runtime error' "$WORK/all" || fail "$1: $(grep -E -A5 'Sanitizer|runtime error' "$WORK/all" | head -20)"
}

# monitor NAME CFG_BYTES LIM_BYTES: orb5mon /b0 /mf on that configuration (raw playback of
# nothing, so no device; mode f draws the first page and quits), no terminal, no keys.
monitor() {
    rm -rf "$WORK/cfg"
    mkdir "$WORK/cfg"
    printf '%b' "$2" > "$WORK/cfg/orb5mon.cfg"
    printf '%b' "$3" > "$WORK/cfg/orb5mon.lim"
    SATCFG="$WORK/cfg" timeout 30 setsid -w "$ORB5MON" /b0 /mf </dev/null >"$WORK/all" 2>&1
    rc=$?
}

GOOD='a 3, Volts, 0, 1, 0, 2, 0, 0, V\n'
LONG=$(printf 'a 3, %0990d, 0, 1, 0, 2, 0, 0, V' 0)
USAGE_END="orb5mon is the reduced edition of corvid for housekeeping telemetry."

head -c 4096 /dev/urandom > "$WORK/garbage"
rm -rf "$WORK/cfg"; mkdir "$WORK/cfg"
cp "$WORK/garbage" "$WORK/cfg/orb5mon.cfg"; cp "$WORK/garbage" "$WORK/cfg/orb5mon.lim"
SATCFG="$WORK/cfg" timeout 30 setsid -w "$ORB5MON" /b0 /mf </dev/null >"$WORK/all" 2>&1
rc=$?
# Garbage either ends at a fatal fault (status 1) or runs to the usage text.
if [ "$rc" = 1 ]; then check garbage 1 "ERROR"; else check garbage 0 "$USAGE_END"; fi

monitor "long lines" "$LONG\n$GOOD" "$(printf '3 %0990d 1' 0)\n" ; check "long lines" 0 "$USAGE_END"
monitor "30000 samples" 'a 3, Volts, 0, 1, 0, 30000, 0, 0, V\n' '' ; check "30000 samples" 0 "$USAGE_END"
monitor "channel -5" 'a -5, Volts, 0, 1, 0, 2, 0, 0, V\n' '-5 0 1\n'
check "channel -5" 0 "Error reading analog channel.  File line 1."
monitor "channel 99999" 'a 99999, Volts, 0, 1, 0, 2, 0, 0, V\n' ''
check "channel 99999" 1 "ERROR: You must increase MAX_NCHANS and recompile."
monitor "bit 99999" 's 99999, Heater, OFF, ON\n' ''
check "bit 99999" 1 "ERROR: You must increase MAX_SBITS and recompile."
monitor "channel past an int" 'a 4294967296, Volts, 0, 1, 0, 2, 0, 0, V\n' '4294967296 0 1\n'
check "channel past an int" 0 "Error reading analog channel.  File line 1."
monitor "nan and inf limits" "$GOOD" '3 nan inf\n3 -inf inf\n3 inf nan\n'
check "nan and inf limits" 0 "$USAGE_END"
monitor "empty files" '' '' ; check "empty files" 0 "$USAGE_END"

# Archives of random bytes: played back to their end (no key: each record steps on),
# and converted by orbconv, which says where the data stopped making sense.
for n in 1 2 3; do
    head -c $((n * 3000)) /dev/urandom > "$WORK/random$n.5tp"
    SATCFG="$ORB_SRC/examples" timeout 30 setsid -w "$ORB5MON" /t "random$n.5tp" \
        </dev/null >"$WORK/all" 2>&1
    rc=$?
    check "playback of random$n" 0 "$USAGE_END"
    timeout 30 "$ORBCONV" "$WORK/random$n.5tp" "$WORK/random$n.at" </dev/null >"$WORK/all" 2>&1
    rc=$?
    # Random bytes stop the conversion at a corrupted length (status 0) or at an illegal
    # entry type (status 1, "ERROR: Illegal entry type ..."): both are the converter's
    # own ends, and which comes first depends on the bytes.
    if [ "$rc" = 1 ]; then
        check "orbconv of random$n" 1 "ERROR: Illegal entry type in standard packet"
    else
        check "orbconv of random$n" 0 "Input from: <$WORK/random$n.5tp>"
    fi
    grep -qF "Frames     : " "$WORK/all" || fail "orbconv of random$n: no summary: $(head -c 600 "$WORK/all")"
done
: > "$WORK/empty.5tp"
timeout 30 "$ORBCONV" "$WORK/empty.5tp" "$WORK/empty.at" </dev/null >"$WORK/all" 2>&1
rc=$?
check "orbconv of an empty archive" 0 "Frames     : 0"
echo "PASS"
