#!/bin/bash
# Counts the namespace-scope mutable variables of the product code: the writable data
# symbols (nm types B, D, b, d) of every object file of a build tree, tests/, bench/ and
# fuzz/ apart, without function-local statics ("f()::x", "main::x") and the compiler's
# guard variables. Use a tree built without link-time optimisation (-DORB_LTO=OFF): the
# objects of an LTO tree hide their internal symbols. Prints "VARIABLES FILES", or with -v every variable as "object: name".
#   bash tools/count_mutables.sh [-v] [BUILD_DIR]     (default build/release)
verbose=0
if [ "${1:-}" = -v ]; then
    verbose=1
    shift
fi
build=${1:-build/release}
[ -d "$build" ] || { echo "count_mutables: no build tree $build" >&2; exit 2; }
list=$(find "$build" -name '*.o' -not -path '*/tests/*' -not -path '*/bench/*' \
        -not -path '*/fuzz/*' -not -path '*/_deps/*' -not -path '*CMakeTmp*' | sort |
    while IFS= read -r obj; do
        nm -C --defined-only "$obj" 2>/dev/null |
            awk -v o="${obj#"$build"/}" '$2 ~ /^[BDbd]$/ {
                $1 = ""; $2 = ""; name = substr($0, 3)
                plain = name
                gsub(/\(anonymous namespace\)::/, "", plain)
                if (plain ~ /^guard variable for / || plain ~ /\)::/ || plain ~ /^main::/) next
                print o ": " name }'
    done)
if [ "$verbose" = 1 ]; then
    printf '%s\n' "$list"
    exit 0
fi
variables=$(printf '%s\n' "$list" | grep -c .)
files=$(printf '%s\n' "$list" | sed 's/: .*//' | sort -u | grep -c .)
echo "$variables $files"
