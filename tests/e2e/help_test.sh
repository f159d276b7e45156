#!/bin/bash
# --help and --version of orbconv, orb5mon and rawgrab (whole outputs, status 0, nothing opened
# or created, a file named --help still reached as ./--help), and every manual page in
# man/ formats without a warning and shows with man -l.
set -u
. "$(dirname "$0")/lib.sh"
ORBCONV="$ORB_BIN/converter/orbconv"
RAWGRAB="$ORB_BIN/capture/rawgrab"
KISSFRAME="$ORB_BIN/tools/kissframe"
need "$ORBCONV" "$RAWGRAB" "$KISSFRAME"
cd "$WORK" || exit 1
# Ports that cannot be opened and no lock directory of the system: any attempt to open
# one would be told on standard error.
export ORB_LOCK_DIR="$WORK" COM1=/dev/nonexistent-tty COM2=/dev/nonexistent-tty
VERSION=$(sed -n 's/^project(orbtools VERSION \([0-9.]*\) .*/\1/p' "$ORB_SRC/CMakeLists.txt")
[ -n "$VERSION" ] || fail "no version in the top CMakeLists.txt"

# run NAME STATUS EXPECTED_STDOUT PROGRAM ARGS...: without a terminal, stdin /dev/null,
# compares status, whole standard output and an empty standard error.
run() {
    local name=$1 status=$2 out=$3; shift 3
    timeout 10 setsid -w "$@" </dev/null >"$WORK/out" 2>"$WORK/err"
    local got=$?
    [ "$got" = "$status" ] || fail "$name: status $got, expected $status"
    [ "$(cat "$WORK/out")" = "$out" ] || { diff <(echo "$out") "$WORK/out"; fail "$name: stdout"; }
    [ ! -s "$WORK/err" ] || { cat "$WORK/err"; fail "$name: stderr"; }
    rm -f "$WORK/out" "$WORK/err"
}
nothing_made() { [ -z "$(ls -A "$WORK")" ] || { ls -A "$WORK"; fail "$1: files were made"; }; }

# orbconv: --help is the usage text the converter prints without arguments.
timeout 10 "$ORBCONV" >"$WORK/usage.txt" </dev/null
[ $? = 1 ] || fail "orbconv without arguments: status"
USAGE=$(cat "$WORK/usage.txt")
rm -f "$WORK/usage.txt"
grep -q '^usage: orbconv <infile>' <<<"$USAGE" || fail "orbconv usage text: $USAGE"
for args in "--help" "in.5tp --help" "in.5tp out.at --help" "--help --version"; do
    # shellcheck disable=SC2086
    run "orbconv $args" 0 "$USAGE" "$ORBCONV" $args
done
for args in "--version" "in.5tp out.at --version" "--version --help"; do
    # shellcheck disable=SC2086
    run "orbconv $args" 0 "orbconv (orbtools) $VERSION" "$ORBCONV" $args
done
nothing_made orbconv

# An archive really named --help converts as ./--help.
"$KISSFRAME" -a 674748076 0x2000 735 > ./--help || fail "kissframe"
run "orbconv ./--help" 0 "Input from: <./--help>
Output to : <out.at>
Frames     : 1
Start time : Mon May 20 14:01:16 1991
End time   : Mon May 20 14:01:16 1991" "$ORBCONV" ./--help out.at
[ "$(cat -A out.at)" = "$(printf '%s\n' '$H ASCII standard telemetry.^M$' \
    '$H Source file : --help^M$' '$H Contains all channels.^M$' '$I unknown^M$' \
    '$F unknown.cfg^M$' '$T 674748076^M$' '0, 735^M$')" ] || { cat -A out.at; fail "out.at"; }
rm -f ./--help out.at

# orb5mon: --help is the usage text it prints on leaving, before any file or port is
# touched (no configuration read, no port opened: nothing on standard error).
ORB5MON="$ORB_BIN/monitor/orb5mon"
MON_USAGE=$(cat "$ORB_SRC/tests/fixtures/orb5mon_usage.txt")
for args in "--help" "/a /b9600 --help" "--help --version" "/t missing.5tp --help"; do
    # shellcheck disable=SC2086
    SATCFG="$WORK/none" run "orb5mon $args" 0 "$MON_USAGE" "$ORB5MON" $args
done
for args in "--version" "/c2 --version" "--version --help"; do
    # shellcheck disable=SC2086
    SATCFG="$WORK/none" run "orb5mon $args" 0 "orb5mon (orbtools) $VERSION" "$ORB5MON" $args
done
nothing_made orb5mon

# rawgrab
HELP="Useage: rawgrab <speed> <port> <file>
Copies every byte arriving at a COM port into <file> until a key is pressed,
echoing each byte on the terminal (0x20-0x7E as themselves, others as '.').
  <speed>  line speed in baud (110 to 19200); 0 reads the raw file COMIN
           (else ./comin) instead of the port
  <port>   1 for COM1, 2 for COM2
  <file>   capture file, appended to in binary or created
Environment: COM1, COM2 name each port (a device, a pseudo-terminal or
tcp:HOST:PORT; default /dev/ttyS0, /dev/ttyS1); COMIN the raw file of speed 0.
Exit status: 0 after a capture, 255 usage, 1 port not served, 2 file not
opened, 3 Ctrl-C.
  --help     this text
  --version  the version"
for args in "--help" "9600 1 cap.raw --help" "9600 1 --help" "9600 3 cap.raw --help"; do
    # shellcheck disable=SC2086
    run "rawgrab $args" 0 "$HELP" "$RAWGRAB" $args
done
for args in "--version" "9600 1 --version"; do
    # shellcheck disable=SC2086
    run "rawgrab $args" 0 "rawgrab (orbtools) $VERSION" "$RAWGRAB" $args
done
nothing_made rawgrab

# A capture file really named --help: a capture of the empty raw file, ended by a key.
: > comin
(printf q) | COMIN=comin timeout 10 setsid -w "$RAWGRAB" 0 1 ./--help >"$WORK/out" 2>"$WORK/err"
[ $? = 0 ] || fail "rawgrab ./--help: status"
[ "$(cat "$WORK/out")" = "Capturing to <./--help>.
Type any key to stop the capture

Capture file <./--help> contains 0 bytes.

ZX9QRT binary capture program." ] || { cat "$WORK/out"; fail "rawgrab ./--help: stdout"; }
[ -f ./--help ] && [ ! -s ./--help ] || fail "rawgrab ./--help: no empty capture file"

# Every manual page: no warning from groff, and man -l shows it with its NAME section.
shopt -s nullglob
pages=("$ORB_SRC"/man/*.1)
[ ${#pages[@]} -gt 0 ] || fail "no manual pages in man/"
for page in "${pages[@]}"; do
    warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
    [ $? = 0 ] && [ -z "$warnings" ] || fail "groff on $page: $warnings"
    shown=$(MANWIDTH=80 MANPAGER=cat PAGER=cat timeout 20 man --warnings -l "$page" 2>"$WORK/err")
    [ $? = 0 ] && [ ! -s "$WORK/err" ] || { cat "$WORK/err"; fail "man -l $page"; }
    name=$(basename "$page" .1)
    grep -q "^NAME" <<<"$shown" && grep -q "^ *$name " <<<"$shown" \
        || fail "man -l $page shows no NAME section of $name"
done
echo "PASS"
