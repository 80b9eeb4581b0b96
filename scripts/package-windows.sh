#!/usr/bin/env bash
# Makes build-win/orvix-upload-<version>-win64.zip: orvix-upload.exe (the headless command,
# one static program: nothing else to install) and its manual page as plain text with Windows
# line ends (orvix-upload.txt). Builds the command in build-win ($ORVIX_WIN_BUILD), configuring
# it with cmake/mingw-w64.cmake if needed, and installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVIX_WIN_BUILD:-build-win}

scripts/setup.sh --no-install-recommends g++-mingw-w64-x86-64-posix googletest zip groff-base
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target orvix-upload
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$build/orvix-upload-$version-win64.zip

stage=$(mktemp -d /tmp/orvix-win-package.XXXXXX)
trap 'rm -rf "$stage"' EXIT
# Without the debugging symbols a Debug build carries.
x86_64-w64-mingw32-strip -o "$stage/orvix-upload.exe" "$build/bin/orvix-upload.exe"
# Plain ASCII: no overstrike or escape sequences for bold and underline.
groff -t -man -Tascii -P-cbou "$build/orvix-upload.1" | sed 's/$/\r/' >"$stage/orvix-upload.txt"
rm -f "$zip"
# -X: no Unix owners or extra times, only what Windows reads.
(cd "$stage" && zip -q -X "$OLDPWD/$zip" orvix-upload.exe orvix-upload.txt)
echo "package-windows: $zip"
unzip -l "$zip"
