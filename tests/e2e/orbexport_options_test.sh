#!/usr/bin/env bash
# orbexport --help and its manual page name the same options: the option lines of the
# help text against the tags of the page's OPTIONS section, as two sorted lists; and the
# program accepts each of them (none is "unknown").
. "$(dirname "$0")/lib.sh"
set -euo pipefail

orbexport=$ORB_BIN/exporter/orbexport
page=$ORB_SRC/man/orbexport.1
need "$orbexport"
[ -f "$page" ] || fail "no $page"

"$orbexport" --help > "$WORK/help.txt" || fail "--help ended with status $?"
# Help: the option lines are indented by two to six blanks and start with the option
# (a short form before it).
sed -n 's/^ \{2,6\}\(-[a-z], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' "$WORK/help.txt" | sort -u > "$WORK/help.opts"
# Page: the tag line after each .TP of the OPTIONS section (a tag may name two options).
awk '/^\.SH/ { inside = ($2 == "OPTIONS") } inside && tag { print } { tag = inside && /^\.TP/ }' "$page" |
    grep -o '\\-\\-[a-z][a-z-]*' | sed 's/\\-/-/g' | sort -u > "$WORK/page.opts"

[ -s "$WORK/help.opts" ] || fail "no option lines in the help text"
diff -u "$WORK/help.opts" "$WORK/page.opts" > "$WORK/diff.txt" ||
    fail "--help and the manual page differ (- help, + page): $(cat "$WORK/diff.txt")"

# Each option is one the program knows: given where it takes no effect on a file (an
# empty configuration path is refused as a usage fault, never as an unknown option).
while read -r opt; do
    "$orbexport" "$opt" x --config /nonexistent/none.cfg /nonexistent.5tp \
        > /dev/null 2> "$WORK/err.txt" || true
    ! grep -q "unknown option" "$WORK/err.txt" || fail "orbexport does not know $opt"
done < "$WORK/help.opts"
echo "PASS"
