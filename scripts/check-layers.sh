#!/usr/bin/env bash
# Fails when the build stops enforcing the layers. Each library has its own folder as its
# include root and includes the project's headers by their bare names, so a file that
# includes a header of a layer it does not link does not compile. That holds only while
#  - no compile command has the source root (or a folder holding several libraries'
#    folders) on its include path, and
#  - no project header is included by a path, which could reach past a library's root.
# It also keeps each folder to one concept and one library (no more than ten source files, each
# folder its own add_library) and each file to one concept (no more than 400 lines), and the
# operating system's headers inside the platform layer.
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

# The operating system's own headers (POSIX, Linux, Win32) only where a call to the system
# belongs: the platform layer's folders, each with its Linux and Windows variant behind a shared
# header (os/ and all below it, driver/linux, driver/win32, ports/linux, ports/win32), so the
# layers above build for either system as they are. Allowed besides, as they are never part of
# the programs a user runs on Windows: tests/ (they fork, send signals, change permissions and
# read what the system did), testline/ (pseudo-terminals for the tests, the simulator and the
# benchmarks), sim/ (the unit's simulator, a Linux program beside the tool) and bench/ (its
# figures come from getrusage and child processes). The standard library's headers stay
# allowed everywhere, <csignal>'s numbers included only where signals are the platform's.
os_header='^\s*#\s*include\s*<(unistd|fcntl|termios|termio|poll|pwd|grp|dirent|signal|csignal|pthread|sched|pty|utmp|libutil|spawn|dlfcn|syslog|sys/[a-z0-9_]+|linux/[a-z0-9_]+|asm/[a-z0-9_]+|windows|winbase|windef|winnt|winreg|winioctl|winsock2?|ws2tcpip|bcrypt|ntstatus|io|conio|direct|process|shlobj|shellapi|setupapi|tlhelp32|psapi)(\.h)?>'
stray=$(git grep -niE "$os_header" -- '*.cpp' '*.h' |
    grep -vE '^(os|driver/linux|driver/win32|ports/linux|ports/win32|tests|testline|sim|bench)/' ||
    true)
if [ -n "$stray" ]; then
    echo "check-layers: an operating system header outside the platform layer (os/, driver/linux,"
    echo "driver/win32, ports/linux, ports/win32); put the call behind a header there:"
    echo "$stray" | sed 's/^/  /'
    failed=1
fi

if ((failed)); then
    exit 1
fi
echo "Layers: no include path holds the source root; every project header included by its name;"
echo "every folder of the product one library of at most ten source files, none over 400 lines;"
echo "the operating system's headers only in the platform layer"
