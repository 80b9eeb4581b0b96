#!/usr/bin/env bash
# Compiles every source file of the Qt layers (toolkit, components, serial, app, line) with the
# mingw-w64 compiler, syntax only and warnings as errors, with the include paths of a configured
# Linux build (Linux's Qt headers, which parse for Windows as well, and the generated forms).
# No Qt for Windows exists here, so this is no build of the windows for Windows: it shows that
# nothing in those layers calls Linux or leans on a Linux header, short of linking.
# Usage: scripts/check-windows-sources.sh [linux-build-dir]   (default build-asan; built first
# so the generated forms exist)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "check-windows-sources: $build/compile_commands.json is missing: configure $build first" >&2
    exit 2
fi
scripts/setup.sh --no-install-recommends g++-mingw-w64-x86-64-posix
cmake --build "$build" -j2 --target orvix-uploader orvix-line >/dev/null
python3 - "$build" <<'PY'
import json, shlex, subprocess, sys, os
root = os.getcwd()
layers = ("toolkit", "components", "serial", "app", "line")
seen, failed = set(), 0
for entry in json.load(open(os.path.join(sys.argv[1], "compile_commands.json"))):
    rel = os.path.relpath(entry["file"], root)
    if rel.split(os.sep)[0] not in layers or rel in seen:
        continue
    seen.add(rel)
    args = shlex.split(entry["command"])
    # The flags that say what the code sees; the sanitizers and the output are Linux's.
    command = ["x86_64-w64-mingw32-g++-posix", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
               "-D_POSIX_THREAD_SAFE_FUNCTIONS=200112L"]
    i = 1
    while i < len(args):
        if args[i] in ("-isystem", "-I"):
            command += args[i:i + 2]
            i += 2
            continue
        if args[i].startswith(("-I", "-D", "-std")):
            command.append(args[i])
        i += 1
    result = subprocess.run(command + [entry["file"]], cwd=entry["directory"],
                            capture_output=True, text=True)
    if result.returncode:
        failed += 1
        print("check-windows-sources: " + rel)
        print(result.stderr)
print("Windows sources: %d files of the Qt layers compile with mingw-w64, %d do not"
      % (len(seen) - failed, failed))
sys.exit(1 if failed else 0)
PY
