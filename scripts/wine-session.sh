# Sourced by scripts/wine-test.sh and scripts/wine-bench.sh: the Windows build and one Wine
# session in a fresh prefix. Expects $wine and $wineserver.

# Configures the Windows build in folder $1 with the mingw-w64 toolchain, unless it is already.
wine_configure() {
    if [ ! -f "$1/build.ninja" ]; then
        cmake -S . -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
            -DCMAKE_BUILD_TYPE=Debug >/dev/null
    fi
}

# Makes a fresh prefix in folder $1 and starts one session for the whole run: a persistent
# server, started by a first program. COM links go into $WINEPREFIX/dosdevices after this (the
# session rewrites its automatic links at start); ports in the registry are rebuilt at every
# start, so only a run's last session may use them.
wine_session_start() {
    export WINEPREFIX=$1/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    "$wine" wineboot -i >"$1/wineboot.log" 2>&1
    "$wineserver" -w 2>>"$1/wineserver.log"
    wine_session_resume "$1"
}

# Starts the session again on the prefix already made (log in folder $1).
wine_session_resume() {
    "$wineserver" -p 2>>"$1/wineserver.log"
    "$wine" cmd.exe /c exit >/dev/null 2>&1
}

# Starts scripts/wine-pty-peer.py (two pseudo-terminals joined), sets peer_pid, and waits until
# it wrote the two paths to file $1.
start_pty_peer() {
    python3 scripts/wine-pty-peer.py >"$1" &
    peer_pid=$!
    for _ in $(seq 50); do
        [ -s "$1" ] && break
        sleep 0.1
    done
}

# Ends the session's server and waits for it.
wine_session_stop() {
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
}
