#!/usr/bin/env bash
# Builds the Windows targets in build-win (configuring it with cmake/mingw-w64.cmake if
# needed) and runs the serial driver's Windows test program under Wine, in a fresh Wine prefix,
# against two pseudo-terminals joined by scripts/wine-pty-peer.py and linked as COM5 and COM6.
# The links go straight into the prefix's dosdevices after the Wine session has started (the
# session rewrites its automatic links at start; ports in the registry would be rebuilt at
# every start, pointing at whatever pty has that number then). Prints one last line
# "wine: N passed, N failed, N skipped"; the exit status is non-zero when any failed.
# Installs g++-mingw-w64-x86-64-posix, wine64 and googletest (GoogleTest's sources) when
# missing.
# Usage: scripts/wine-test.sh [GoogleTest flags, e.g. --gtest_filter=*Xoff*]
# (the build folder is $ORVIX_WIN_BUILD, default build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVIX_WIN_BUILD:-build-win}
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}
port=COM5
peer=COM6

scripts/setup.sh --no-install-recommends g++-mingw-w64-x86-64-posix wine64 googletest
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
        -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build" -j2
program=$(pwd -P)/$build/bin/orvix_driver_wine_tests.exe

work=$(mktemp -d /tmp/orvix-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
peer_pid=
cleanup() {
    [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
    rm -f "$WINEPREFIX/dosdevices/${port,,}" "$WINEPREFIX/dosdevices/${peer,,}"
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

"$wine" wineboot -i >"$work/wineboot.log" 2>&1
"$wineserver" -w 2>>"$work/wineserver.log"
# One session for the whole run: a persistent server, started by a first program.
"$wineserver" -p 2>>"$work/wineserver.log"
"$wine" cmd.exe /c exit >/dev/null 2>&1

python3 scripts/wine-pty-peer.py >"$work/ptys" &
peer_pid=$!
for _ in $(seq 50); do
    [ -s "$work/ptys" ] && break
    sleep 0.1
done
read -r pty_port pty_peer <"$work/ptys"
ln -sfn "$pty_port" "$WINEPREFIX/dosdevices/${port,,}"
ln -sfn "$pty_peer" "$WINEPREFIX/dosdevices/${peer,,}"
check_links() {
    [ "$(readlink "$WINEPREFIX/dosdevices/${port,,}")" = "$pty_port" ] &&
        [ "$(readlink "$WINEPREFIX/dosdevices/${peer,,}")" = "$pty_peer" ] ||
        { echo "wine-test: the COM links no longer point at the peer's pseudo-terminals" >&2; return 1; }
}
check_links
echo "wine-test: $port -> $pty_port, $peer -> $pty_peer"

set +e
ORVIX_WINE_PORT=$port ORVIX_WINE_PEER=$peer "$wine" "$program" "$@" 2>&1 | tee "$work/out"
status=${PIPESTATUS[0]}
set -e
check_links || status=1

count() { grep -oE "^\[  $1 *\] [0-9]+ tests?" "$work/out" | grep -oE '[0-9]+' | tail -1 || true; }
passed=$(count PASSED); failed=$(count FAILED); skipped=$(count SKIPPED)
passed=${passed:-0}; failed=${failed:-0}; skipped=${skipped:-0}
if [ "$status" != 0 ] && [ "$failed" = 0 ]; then
    failed=1 # the program ended without a summary of failures (a crash, a hang ended by Wine)
fi
echo "wine: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
