#!/usr/bin/env bash
# Builds the Windows targets in build-win (configuring it with cmake/mingw-w64.cmake if
# needed) and runs the serial driver's Windows test program under Wine, in a fresh Wine prefix,
# against two pseudo-terminals joined by scripts/wine-pty-peer.py and linked as COM5 and COM6,
# and the platform layer's Windows test program (files, clock, priorities, signals, drives,
# the ports listed, advice). Then orvix-upload.exe programs units of the Linux simulator
# (orvix-sim from the Linux build $ORVIX_LINUX_BUILD, default build-asan, built when missing)
# on a pty linked as COM7, at 115200 bit/s, once per case: a whole cycle to "CRC is OK" (exit
# status 0, and no byte sent between the unit's XOFF and its XON), "CRC is BAD" (8), a download
# the unit gives up (6), a line pulled in the transfer (9) and Ctrl-C in the transfer (11); each
# case counts as one test. Last, the ports Windows lists, with two more pseudo-terminals put in
# Wine's own map of ports as COM8 and COM9 and the session started again to read it.
# The links go straight into the prefix's dosdevices after the Wine session has started (the
# session rewrites its automatic links at start; ports in the registry would be rebuilt at
# every start, pointing at whatever pty has that number then). Prints one last line
# "wine: N passed, N failed, N skipped"; the exit status is non-zero when any failed.
# Installs g++-mingw-w64-x86-64-posix, wine64 and googletest (GoogleTest's sources) when
# missing.
# Usage: scripts/wine-test.sh [GoogleTest flags for both test programs, e.g. --gtest_filter=*Xoff*]
# (the build folder is $ORVIX_WIN_BUILD, default build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVIX_WIN_BUILD:-build-win}
linux_build=${ORVIX_LINUX_BUILD:-build-asan}
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}
port=COM5
peer=COM6

scripts/setup.sh --no-install-recommends g++-mingw-w64-x86-64-posix wine64 googletest
source scripts/wine-session.sh
wine_configure "$build"
cmake --build "$build" -j2
program=$(pwd -P)/$build/bin/orvix_driver_wine_tests.exe
platform=$(pwd -P)/$build/bin/orvix_platform_wine_tests.exe
command=$(pwd -P)/$build/bin/orvix-upload.exe
if [ ! -f "$linux_build/build.ninja" ]; then
    cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVIX_SANITIZE=ON >/dev/null
fi
if [ ! -x "$linux_build/bin/orvix-sim" ]; then
    cmake --build "$linux_build" -j2 --target orvix-sim
fi
sim=$(pwd -P)/$linux_build/bin/orvix-sim
unit_port=COM7

work=$(mktemp -d /tmp/orvix-wine.XXXXXX)
export WINEPREFIX=$work/prefix
peer_pid=
sim_pid=
cleanup() {
    [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -f "$WINEPREFIX/dosdevices/${port,,}" "$WINEPREFIX/dosdevices/${peer,,}"
    rm -f "$WINEPREFIX/dosdevices/${unit_port,,}"
    wine_session_stop
    rm -rf "$work"
}
trap cleanup EXIT

wine_session_start "$work"
# The ports Wine made itself at the session's start from the machine's serial devices (com1 for
# /dev/ttyS0, ...): those, unlike the links below, are in Windows' lists of ports (see the
# last part).
own_ports=$(find "$WINEPREFIX/dosdevices" -maxdepth 1 -name 'com*' -printf '%f\n' | sort -V |
    tr 'a-z' 'A-Z' | tr '\n' ' ')

start_pty_peer "$work/ptys"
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

count() { grep -oE "^\[  $1 *\] [0-9]+ tests?" "$2" | grep -oE '[0-9]+' | tail -1 || true; }
passed=0
failed=0
skipped=0
# Adds a GoogleTest program's summary (its output, its exit status) to the totals.
add_counts() {
    local p f s
    p=$(count PASSED "$1"); f=$(count FAILED "$1"); s=$(count SKIPPED "$1")
    p=${p:-0}; f=${f:-0}; s=${s:-0}
    if [ "$2" != 0 ] && [ "$f" = 0 ]; then
        f=1 # the program ended without a summary of failures (a crash, a hang ended by Wine)
    fi
    passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
}
add_counts "$work/out" "$status"

# The platform layer's Windows parts: files in the prefix's temporary folder and its drives;
# the ports listed come last.
set +e
"$wine" "$platform" --gtest_filter=-SerialDevicesWin32.* "$@" 2>&1 | tee "$work/platform-out"
status=${PIPESTATUS[0]}
set -e
add_counts "$work/platform-out" "$status"
kill "$peer_pid" 2>/dev/null || true
peer_pid=

# The command's cycle. A case: its name, the exit status the manual page gives for it, the
# result the simulator reports for the unit (or "record:" and the outcome the command
# records), the firmware's size, then the simulator's options; $interrupt set sends Ctrl-C. Its folder under $work is the command's working folder (Wine maps it to a drive),
# so the files are named relative to it.
# A buffer the image fits in and a flash faster than the line: no hold, quick cycles.
quick=(--baud 0 --pause-ms 100 --program-rate 400000 --buffer 65536 --xoff-at 61440
    --line-timeout 2)
cycle() {
    local name=$1 expected=$2 result=$3 size=$4
    shift 4
    local dir=$work/cycle-$name link=$work/cycle-$name/unit
    mkdir -p "$dir"
    "$sim" --make-firmware "$dir/fw.out" --size "$size" >/dev/null
    "$sim" --link "$link" --units 1 --report "$dir/report.json" --verbose "$@" \
        2>"$dir/sim.log" &
    sim_pid=$!
    for _ in $(seq 50); do
        [ -L "$link" ] && break
        sleep 0.1
    done
    local pty
    pty=$(readlink -f "$link")
    ln -sfn "$pty" "$WINEPREFIX/dosdevices/${unit_port,,}"
    local status=0 command_pid
    cd "$dir"
    timeout 180 "$wine" "$command" --port "$unit_port" --file fw.out --result-timeout 10 \
        --greet-timeout 20 --json >out.json 2>err.txt &
    command_pid=$!
    cd - >/dev/null
    if [ -n "$interrupt" ]; then
        # Ctrl-C once the transfer runs: Wine hands a SIGINT to the console's control handler
        # (timeout passes it on to the program).
        for _ in $(seq 300); do
            grep -q '"transfer-start"' "$dir/out.json" && break
            sleep 0.1
        done
        sleep 1
        kill -INT "$command_pid" 2>/dev/null || true
    fi
    wait "$command_pid" || status=$?
    [ "$(readlink "$WINEPREFIX/dosdevices/${unit_port,,}")" = "$pty" ] || status=link-changed
    rm -f "$WINEPREFIX/dosdevices/${unit_port,,}"
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
    local verdict=ok
    [ "$status" = "$expected" ] || verdict="exit status $status, expected $expected"
    if [ "$verdict" = ok ]; then
        verdict=$(python3 - "$dir" "$result" <<'PY'
import json, sys
d, result = sys.argv[1], sys.argv[2]
events = [json.loads(line) for line in open(d + "/out.json")]
record = [e for e in events if e["event"] == "record"]
if result.startswith("record:"):  # the unit's cycle did not end: the command's record tells
    outcome = record[0]["outcome"] if record else "none"
    print("ok" if outcome == result[7:] else "the command recorded " + outcome)
    sys.exit()
unit = json.load(open(d + "/report.json"))["units"][0]
log = open(d + "/Orvix500Upload.Log", encoding="latin-1").read()
want = result.split("/")[0]  # "crc-ok/paced": a paced line, which counts no bytes after XOFF
if unit["result"] != want:
    print("the unit's result " + unit["result"] + ", expected " + want)
elif want != "crc-ok":
    print("ok")
elif "received : CRC is OK" not in log:
    print("no \"CRC is OK\" in the command's log")
elif result == "crc-ok" and (unit["xoff_sent"] < 1 or unit["bytes_after_xoff"] != 0):
    print("XOFF %s, bytes after XOFF %s" % (unit["xoff_sent"], unit["bytes_after_xoff"]))
else:
    print("ok")
PY
        ) || true
    fi
    if [ "$verdict" = ok ]; then
        echo "wine-test: orvix-upload.exe $name: ok (exit status $status)"
        cycle_passed=$((cycle_passed + 1))
    else
        echo "wine-test: orvix-upload.exe $name: FAILED: $verdict" >&2
        sed 's/^/  /' "$dir/err.txt" "$dir/out.json" >&2 || true
        tail -5 "$dir/sim.log" | sed 's/^/  sim: /' >&2
        cycle_failed=$((cycle_failed + 1))
    fi
}
cycle_passed=0
cycle_failed=0
interrupt=
# The default buffer and flash: the unit holds the line again and again; --baud 0 counts the
# bytes that arrive after its XOFF (the command's own speed stays 115200).
cycle crc-ok 0 crc-ok 16384 --baud 0
# The line at its rate, 115200 bit/s, to "CRC is OK".
cycle crc-ok-115200 0 crc-ok/paced 16384 --baud 115200
cycle crc-bad 8 crc-bad 4096 "${quick[@]}" --fault bad-crc
# The unit holds the line, never releases it, and gives up after its line timeout.
cycle download-failed 6 download-failed 4096 --baud 0 --buffer 4096 --xoff-at 1024 --xon-at 256 \
    --program-rate 4000 --fault never-xon --line-timeout 1
# A paced line, pulled after 20,000 bytes of a 32 KiB image.
cycle unplugged 9 aborted 32768 --baud 115200 --fault unplug-after=20000
# Ctrl-C during the transfer of a paced line: the command cancels and records the unit.
interrupt=1
cycle cancelled 11 record:cancelled 32768 --baud 115200
interrupt=

passed=$((passed + cycle_passed))
failed=$((failed + cycle_failed))

# The ports listed. Windows lists the ports its drivers made (the DOS device names, the
# registry's SERIALCOMM); links put straight into dosdevices, as COM5 to COM7 were, are in
# neither list. So two more pseudo-terminals go into Wine's own map of ports (the key
# HKLM\Software\Wine\Ports, read at a session's start, which then makes the device, the DOS
# name and the SERIALCOMM entry as a driver does on Windows), the session is started again to
# read it, and the list must hold those and the ports Wine made itself. Last, as every later
# session of this prefix would rebuild those links; the prefix goes with the run.
start_pty_peer "$work/listed-ptys"
read -r pty_first pty_second <"$work/listed-ptys"
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM8 /d "$pty_first" /f >/dev/null 2>&1
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM9 /d "$pty_second" /f >/dev/null 2>&1
wine_session_stop
wine_session_resume "$work"
set +e
ORVIX_WINE_MAPPED_PORTS="$own_ports COM8 COM9" "$wine" "$platform" "$@" \
    --gtest_filter=SerialDevicesWin32.* 2>&1 | tee "$work/listed-out"
status=${PIPESTATUS[0]}
set -e
add_counts "$work/listed-out" "$status"

echo "wine: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
