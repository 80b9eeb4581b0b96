#!/usr/bin/env bash
# Fails when the build stops enforcing the layers. Each library has its own folder as its
# include root and includes the project's headers by their bare names, so a file that
# includes a header of a layer it does not link does not compile. That holds only while
#  - no compile command has the source root (or a folder holding several libraries'
#    folders) on its include path, and
#  - no project header is included by a path, which could reach past a library's root.
# It also keeps each folder to one concept and one library (no more than ten source files, each
# folder its own add_library) and each file to one concept (no more than 400 lines).
# Usage: scripts/check-layers.sh [build-dir]   (a configured build; default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
build=${1:-build-asan}
db="$build/compile_commands.json"
if [ ! -f "$db" ]; then
    echo "check-layers: $db is missing: configure $build first" >&2
    exit 2
fi
failed=0

# The include directories of every compile command, with the target that compiles it
# (CMake puts the object file in CMakeFiles/<target>.dir/).
while read -r target dir; do
    case "$(realpath -m "$dir")" in
    "$root" | "$root/tests" | "$root/bench")
        echo "check-layers: $target has $dir on its include path"
        failed=1
        ;;
    esac
done < <(awk '
    /"command":/ {
        n = split($0, w, " "); t = ""; dirs = ""
        for (i = 1; i <= n; i++) {
            d = ""
            if (w[i] == "-o") { t = w[i + 1]; sub(/.*CMakeFiles\//, "", t); sub(/\.dir\/.*/, "", t) }
            else if (w[i] ~ /^-I./) d = substr(w[i], 3)
            else if (w[i] == "-isystem" || w[i] == "-iquote" || w[i] == "-I") d = w[i + 1]
            gsub(/[",]/, "", d)
            if (d != "") dirs = dirs " " d
        }
        m = split(dirs, ds, " ")
        for (i = 1; i <= m; i++) print t, ds[i]
    }' "$db" | sort -u)

if git grep -nE '^#include "[^"]*/' -- '*.cpp' '*.h'; then
    echo "check-layers: the lines above include a project header by a path; name it bare"
    failed=1
fi

# One concept per folder: no folder of the product holds more than ten source files.
product=(app cli components driver line os ports serial sim testline toolkit upload)
crowded=$(git ls-files -- "${product[@]}" | grep -E '\.(cpp|h|ui)$' | xargs -n1 dirname | sort |
    uniq -c | awk '$1 > 10 { print "  " $2 ": " $1 " source files" }')
if [ -n "$crowded" ]; then
    echo "check-layers: folders with more than ten source files:"
    echo "$crowded"
    failed=1
fi

# One concept per file: no file of the product is longer than 400 lines.
long=$(git ls-files -- "${product[@]}" | grep -E '\.(cpp|h|ui)$' | xargs wc -l |
    awk '$2 != "total" && $1 > 400 { print "  " $2 ": " $1 " lines" }')
if [ -n "$long" ]; then
    echo "check-layers: files longer than 400 lines:"
    echo "$long"
    failed=1
fi

# Each folder of the product is one library: it has its own CMakeLists.txt that makes one.
for dir in $(git ls-files -- "${product[@]}" | grep -E '\.(cpp|h|ui)$' | xargs -n1 dirname | sort -u); do
    if ! grep -qE '^add_library\(' "$dir/CMakeLists.txt" 2>/dev/null; then
        echo "check-layers: $dir is not a library of its own (no add_library in $dir/CMakeLists.txt)"
        failed=1
    fi
done

if ((failed)); then
    exit 1
fi
echo "Layers: no include path holds the source root; every project header included by its name;"
echo "every folder of the product one library of at most ten source files, none over 400 lines"
