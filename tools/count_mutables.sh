#!/bin/bash
# Counts the namespace-scope mutable variables of the product code: the data objects in
# the writable sections (objdump's symbol table: .bss, .data and their thread-local
# kin, not .data.rel.ro, which is read-only after relocation) of every object file of a
# build tree, tests/, bench/ and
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
        # Data objects in the writable sections (.bss, .data, their thread-local kin);
        # .data.rel.ro is read-only once the loader has relocated it: constant tables of
        # pointers live there, and are no variables.
        objdump -t -C "$obj" 2>/dev/null |
            awk -v o="${obj#"$build"/}" '$3 == "O" || $2 == "O" {
                sec = ($2 == "O") ? $3 : $4
                if (sec !~ /^\.(bss|data|tbss|tdata)/ || sec ~ /^\.data\.rel\.ro/) next
                name = $0
                sub(/^.*\t[0-9a-f]+ /, "", name)
                sub(/^\.hidden /, "", name)
                plain = name
                gsub(/\(anonymous namespace\)::/, "", plain)
                if (plain ~ /^guard variable for / || plain ~ /\)::/ || plain ~ /^main::/ ||
                    plain ~ /^DW\.ref\./) next
                print o ": " name }'
    done)
if [ "$verbose" = 1 ]; then
    printf '%s\n' "$list"
    exit 0
fi
variables=$(printf '%s\n' "$list" | grep -c .)
files=$(printf '%s\n' "$list" | sed 's/: .*//' | sort -u | grep -c .)
echo "$variables $files"
