#!/usr/bin/env bash
# Benchmark: the unit's download time over the line time of the bytes it took, for the headless
# command on Linux and for orvix-upload.exe under Wine, in the same run, against orvix-sim on a
# pseudo-terminal (a unit that never holds the line) at 115200 and 921600 bit/s. Prints a
# figure per command and speed (goal: at most 1.05 under Wine, as the line view's stations).
# Uses the builds scripts/wine-test.sh makes (build-win; the Linux build from
# ORVIX_LINUX_BUILD, default build-asan) and a fresh Wine prefix of its own.
# Usage: scripts/wine-bench.sh [size in KB, default 240]
set -euo pipefail
cd "$(dirname "$0")/.."
kb=${1:-240}
build=${ORVIX_WIN_BUILD:-build-win}
linux_build=${ORVIX_LINUX_BUILD:-build-asan}
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}
unit_port=COM7

source scripts/wine-session.sh
wine_configure "$build"
cmake --build "$build" -j2 --target orvix-upload
cmake --build "$linux_build" -j2 --target orvix-upload orvix-sim
exe=$(pwd -P)/$build/bin/orvix-upload.exe
command=$(pwd -P)/$linux_build/bin/orvix-upload
sim=$(pwd -P)/$linux_build/bin/orvix-sim

work=$(mktemp -d /tmp/orvix-wine-bench.XXXXXX)
export WINEPREFIX=$work/prefix
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -f "$WINEPREFIX/dosdevices/${unit_port,,}"
    wine_session_stop
    rm -rf "$work"
}
trap cleanup EXIT

wine_session_start "$work"

"$sim" --make-firmware "$work/fw.out" --size $((kb * 1024 * 10 / 26)) >/dev/null
echo "file: $(stat -c %s "$work/fw.out") bytes"

# Runs one command against a fresh unit at a speed; prints its figure.
run() {
    local who=$1 baud=$2 dir=$work/$1-$2
    mkdir -p "$dir"
    "$sim" --link "$dir/unit" --report "$dir/report.json" --baud "$baud" --units 1 \
        --pause-ms 100 --program-rate 4000000 --buffer 1048576 --xoff-at 1000000 \
        2>"$dir/sim.log" &
    sim_pid=$!
    for _ in $(seq 50); do
        [ -L "$dir/unit" ] && break
        sleep 0.1
    done
    local status=0
    if [ "$who" = wine ]; then
        ln -sfn "$(readlink -f "$dir/unit")" "$WINEPREFIX/dosdevices/${unit_port,,}"
        cp "$work/fw.out" "$dir/fw.out"
        (cd "$dir" && timeout 300 "$wine" "$exe" --port "$unit_port" --baud "$baud" \
            --file fw.out >out.txt 2>&1) || status=$?
        rm -f "$WINEPREFIX/dosdevices/${unit_port,,}"
    else
        (cd "$dir" && timeout 300 "$command" --device "$dir/unit" --baud "$baud" \
            --file "$work/fw.out" >out.txt 2>&1) || status=$?
    fi
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
    python3 - "$dir/report.json" "$who" "$baud" "$status" <<'PY'
import json, sys
report, who, baud, status = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
units = json.load(open(report)).get("units", [])
if not units:
    print("%-6s %7d bit/s: exit %s; no cycle in the unit's report" % (who, baud, status))
    sys.exit()
u = units[-1]
line = u["bytes"] * 10 / baud
print("%-6s %7d bit/s: exit %s, %s; the unit's download %.3f s for %d bytes, line time %.3f s, "
      "ratio %.4f (goal <= 1.05)" % (who, baud, status, u["result"], u["download_s"], u["bytes"],
                                     line, u["download_s"] / line if line else 0))
PY
}

for baud in 115200 921600; do
    run linux "$baud"
    run wine "$baud"
done
