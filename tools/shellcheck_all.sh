#!/bin/bash
# Runs shellcheck -x on every shell script of the project: the files named *.sh and
# every other file that starts with a sh or bash #! line (the maintainer scripts, .ci/run).
# .shellcheckrc at the root lets -x follow the libraries the scripts source from their
# own folder. Fails when shellcheck says anything; an exception is named by a directive
# on the line before, with why.
#   bash tools/shellcheck_all.sh
set -u
cd "$(dirname "$0")/.." || exit 1
command -v shellcheck >/dev/null || { echo "shellcheck is not installed (make deps)"; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    list() { git ls-files; }
else
    list() { find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||'; }
fi
scripts=()
while IFS= read -r f; do
    [ -f "$f" ] || continue
    case $f in
    *.sh) scripts+=("$f") ;;
    *) head -n1 "$f" 2>/dev/null | grep -Eq '^#!(/usr)?/bin/(env +)?(ba)?sh\b' && scripts+=("$f") ;;
    esac
done < <(list)
[ ${#scripts[@]} -gt 0 ] || { echo "no shell scripts found"; exit 1; }
shellcheck -x "${scripts[@]}" || exit 1
echo "shellcheck: ${#scripts[@]} scripts, nothing to say"
