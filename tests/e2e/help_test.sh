#!/bin/bash
# --help and --version of every program (whole outputs against tests/fixtures, status 0,
# nothing opened or created, a file named --help still reached as ./--help); each help
# text fits 80 columns and names the options and environment variables of its manual
# page, no more and no fewer; every manual page in man/ is dated YYYY-MM-DD, passes
# mandoc's lint and groff without a warning and shows with man -l.
set -u
. "$(dirname "$0")/lib.sh"
ORBCONV="$ORB_BIN/converter/orbconv"
RAWGRAB="$ORB_BIN/capture/rawgrab"
KISSFRAME="$ORB_BIN/tools/kissframe"
ORBSIM="$ORB_BIN/simulator/orbsim"
ORBEXPORT="$ORB_BIN/exporter/orbexport"
need "$ORBCONV" "$RAWGRAB" "$KISSFRAME" "$ORBSIM" "$ORBEXPORT"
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
    timeout 30 setsid -w "$@" </dev/null >"$WORK/out" 2>"$WORK/err"
    local got=$?
    [ "$got" = "$status" ] || fail "$name: status $got, expected $status"
    [ "$(cat "$WORK/out")" = "$out" ] || { diff <(echo "$out") "$WORK/out"; fail "$name: stdout"; }
    [ ! -s "$WORK/err" ] || { cat "$WORK/err"; fail "$name: stderr"; }
    rm -f "$WORK/out" "$WORK/err"
}
nothing_made() { [ -z "$(ls -A "$WORK")" ] || { ls -A "$WORK"; fail "$1: files were made"; }; }

# orbconv: --help is its help text; the usage text stays what a run without arguments
# prints.
timeout 30 "$ORBCONV" >"$WORK/usage.txt" </dev/null
[ $? = 1 ] || fail "orbconv without arguments: status"
grep -q '^usage: orbconv <infile>' "$WORK/usage.txt" || fail "orbconv usage text: $(cat "$WORK/usage.txt")"
rm -f "$WORK/usage.txt"
HELP=$(cat "$ORB_SRC/tests/fixtures/orbconv_help.txt")
for args in "--help" "in.5tp --help" "in.5tp out.at --help" "--help --version"; do
    # shellcheck disable=SC2086
    run "orbconv $args" 0 "$HELP" "$ORBCONV" $args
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
# shellcheck disable=SC2016  # the listing's own $H, $I, $F and $T lines
[ "$(cat -A out.at)" = "$(printf '%s\n' '$H ASCII standard telemetry.^M$' \
    '$H Source file : --help^M$' '$H Contains all channels.^M$' '$I unknown^M$' \
    '$F unknown.cfg^M$' '$T 674748076^M$' '0, 735^M$')" ] || { cat -A out.at; fail "out.at"; }
rm -f ./--help out.at

# orb5mon: --help is its help text, before any file or port is touched (no
# configuration read, no port opened: nothing on standard error); the usage text of
# tests/fixtures/orb5mon_usage.txt stays what it prints on leaving.
ORB5MON="$ORB_BIN/monitor/orb5mon"
MON_HELP=$(cat "$ORB_SRC/tests/fixtures/orb5mon_help.txt")
for args in "--help" "/a /b9600 --help" "--help --version" "/t missing.5tp --help"; do
    # shellcheck disable=SC2086
    SATCFG="$WORK/none" run "orb5mon $args" 0 "$MON_HELP" "$ORB5MON" $args
done
for args in "--version" "/c2 --version" "--version --help"; do
    # shellcheck disable=SC2086
    SATCFG="$WORK/none" run "orb5mon $args" 0 "orb5mon (orbtools) $VERSION" "$ORB5MON" $args
done
nothing_made orb5mon

# rawgrab: --help is its help text; the one-line usage stays what a short command line
# prints.
HELP=$(cat "$ORB_SRC/tests/fixtures/rawgrab_help.txt")
for args in "--help" "9600 1 cap.raw --help" "9600 1 --help" "9600 3 cap.raw --help"; do
    # shellcheck disable=SC2086
    run "rawgrab $args" 0 "$HELP" "$RAWGRAB" $args
done
for args in "--version" "9600 1 --version"; do
    # shellcheck disable=SC2086
    run "rawgrab $args" 0 "rawgrab (orbtools) $VERSION" "$RAWGRAB" $args
done
nothing_made rawgrab
timeout 30 setsid -w "$RAWGRAB" 9600 </dev/null >"$WORK/out" 2>&1
status=$?
{ [ "$status" = 255 ] && [ "$(cat "$WORK/out")" = "Useage: rawgrab <speed> <port> <file>" ]; } ||
    { cat "$WORK/out"; fail "rawgrab 9600: the usage line, status $status"; }
rm -f "$WORK/out"

# orbsim and orbexport.
run "orbsim --help" 0 "$(cat "$ORB_SRC/tests/fixtures/orbsim_help.txt")" "$ORBSIM" --pty --help
run "orbexport --help" 0 "$(cat "$ORB_SRC/tests/fixtures/orbexport_help.txt")" "$ORBEXPORT" --format xml --help
nothing_made "orbsim and orbexport"
run "orbhub --help" 0 "$(cat "$ORB_SRC/tests/fixtures/orbhub_help.txt")" "$ORB_BIN/hub/orbhub" stats --format xml --help
run "orbhub --version" 0 "orbhub (orbtools) 1.1.0" "$ORB_BIN/hub/orbhub" --version
nothing_made "orbhub"
run "orbpass --help" 0 "$(cat "$ORB_SRC/tests/fixtures/orbpass_help.txt")" "$ORB_BIN/orbpass/orbpass" --format xml --help
run "orbpass --version" 0 "orbpass (orbtools) $VERSION" "$ORB_BIN/orbpass/orbpass" --version --days 0
nothing_made "orbpass"

# A capture file really named --help: a capture of the empty raw file, ended by a key.
: > comin
(printf q) | COMIN=comin timeout 30 setsid -w "$RAWGRAB" 0 1 ./--help >"$WORK/out" 2>"$WORK/err" ||
    fail "rawgrab ./--help: status"
[ "$(cat "$WORK/out")" = "Capturing to <./--help>.
Type any key to stop the capture

Capture file <./--help> contains 0 bytes.

ZX9QRT binary capture program." ] || { cat "$WORK/out"; fail "rawgrab ./--help: stdout"; }
{ [ -f ./--help ] && [ ! -s ./--help ]; } || fail "rawgrab ./--help: no empty capture file"

# Every help text: at most 80 columns, and the options and environment variables of
# its manual page.
for name in orb5mon orbconv rawgrab orbsim orbexport orbhub orbpass; do
    help="$ORB_SRC/tests/fixtures/${name}_help.txt"
    wide=$(awk 'length > 80' "$help")
    [ -z "$wide" ] || fail "$name --help: lines over 80 columns: $wide"
    said=$(python3 "$ORB_SRC/tests/e2e/help_vs_page.py" "$help" "$ORB_SRC/man/$name.1") ||
        fail "$name --help against man/$name.1: $said"
done

# Every manual page: dated YYYY-MM-DD, no warning from mandoc's lint or groff, and
# man -l shows it with its NAME section.
shopt -s nullglob
pages=("$ORB_SRC"/man/*.1)
unlinted=()  # the pages left unlinted: the script says SKIP once all else has passed
[ ${#pages[@]} -gt 0 ] || fail "no manual pages in man/"
for page in "${pages[@]}"; do
    grep -Eq '^\.TH [A-Z0-9]+ 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}" ' "$page" ||
        fail "$page: .TH date not YYYY-MM-DD: $(grep '^\.TH' "$page")"
    if command -v mandoc >/dev/null; then
        warnings=$(mandoc -T lint -W warning "$page" 2>&1)
        [ -z "$warnings" ] || fail "mandoc -T lint on $page: $warnings"
    else
        unlinted+=("$page")
    fi
    warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null) || fail "groff on $page: $warnings"
    [ -z "$warnings" ] || fail "groff on $page: $warnings"
    shown=$(MANWIDTH=80 MANPAGER=cat PAGER=cat timeout 20 man --warnings -l "$page" 2>"$WORK/err") ||
        { cat "$WORK/err"; fail "man -l $page"; }
    [ ! -s "$WORK/err" ] || { cat "$WORK/err"; fail "man -l $page"; }
    name=$(basename "$page" .1)
    { grep -q "^NAME" <<<"$shown" && grep -q "^ *$name " <<<"$shown"; } ||
        fail "man -l $page shows no NAME section of $name"
done
rm -f "$WORK/err"
[ ${#unlinted[@]} = 0 ] ||
    skip "mandoc is not installed: ${unlinted[*]} not linted (every other check passed)"
echo "PASS"
