#!/bin/bash
# Checks that no source file includes a header of a floor above its own: the floors
# below, from the bottom up, as HACKING.md lists them. A folder includes its own
# headers and those of lower floors; folders on one floor stand side by side and do not
# include each other. tests/, fuzz/ and bench/ may include anything and are not looked
# at. A folder with sources that the list does not name is a fault too: give it a floor.
# Outside sat/, product code holds no satellite table of its own (see the end).
#   bash tools/check_floors.sh [ROOT]     (ROOT: the project root, default this tree's)
# Prints one line per fault and ends with status 1 when there is one, else 0.

ROOT=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd) || exit 2

# floor  folders (a file named here stands on its own floor, above its folder's)
FLOORS='
0 base codec
1 net orbit
2 console serial tools sat
3 monitor/core
4 monitor/display
5 monitor/packets
6 monitor/links record
7 monitor/app
8 exporter capture converter simulator
9 share
10 monitor/app/orb5mon.cpp exporter/main.cpp hub orbpass
'

declare -A floor_of
while read -r floor names; do
    [ -n "$floor" ] || continue
    for name in $names; do
        floor_of[$name]=$floor
    done
done <<<"$FLOORS"

# The folder a path belongs to: monitor/<floor> or its first component.
folder_of() {
    case $1 in
        monitor/*/*) local rest=${1#monitor/}; echo "monitor/${rest%%/*}" ;;
        */*) echo "${1%%/*}" ;;
        *) echo "" ;;
    esac
}

faults=0
cd "$ROOT" || exit 2
while IFS= read -r file; do
    file=${file#./}
    case $file in tests/* | fuzz/* | bench/* | build/*) continue ;; esac
    own_folder=$(folder_of "$file")
    own=${floor_of[$file]:-${floor_of[$own_folder]:-}}
    if [ -z "$own" ]; then
        echo "$file: the folder $own_folder has no floor in tools/check_floors.sh"
        faults=$((faults + 1))
        continue
    fi
    while IFS=: read -r line text; do
        header=${text#*\"}
        header=${header%%\"*}
        to_folder=$(folder_of "$header")
        [ -n "$to_folder" ] || continue
        [ "$to_folder" = "$own_folder" ] && continue
        to=${floor_of[$to_folder]:-}
        if [ -z "$to" ]; then
            echo "$file:$line: includes $header, whose folder $to_folder has no floor"
            faults=$((faults + 1))
        elif [ "$to" -ge "$own" ]; then
            echo "$file:$line: includes $header: $to_folder (floor $to) is not below $own_folder (floor $own)"
            faults=$((faults + 1))
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
done < <(find . -path ./build -prune -o -path ./.git -prune -o \
    \( -name '*.cpp' -o -name '*.h' \) -print | sort)

# The satellite is a value: its tables and settings live in a profile (sat/) that the
# caller hands down. Outside sat/, product code declares no process-wide channel table,
# status bits or profile, and uses none of the old global names (string literals, which
# may keep an old message word for word, are not looked at).
SAT_OLD='\b(tlm_chan|status_bits)\b|\bmon\.(satnum|norad|source|destination|status|archive)\b'
SAT_GLOBAL='^(extern +|static +)?(const +)?(tlm_channel|status_bit|sat_profile) +[A-Za-z_][A-Za-z_0-9]* *(\[|;|=|\{)'
while IFS= read -r file; do
    file=${file#./}
    case $file in sat/* | tests/* | fuzz/* | bench/* | build/*) continue ;; esac
    while IFS=: read -r line text; do
        echo "$file:$line: the satellite's tables outside a profile: ${text#"${text%%[![:space:]]*}"}"
        faults=$((faults + 1))
    done < <(sed -E 's/"([^"\\]|\\.)*"/""/g' "$file" | grep -nE "$SAT_OLD|$SAT_GLOBAL")
done < <(find . -path ./build -prune -o -path ./.git -prune -o \
    \( -name '*.cpp' -o -name '*.h' \) -print | sort)

[ "$faults" -eq 0 ] || exit 1
exit 0
