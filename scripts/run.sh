#!/bin/bash
# Installs what is missing, builds what running needs and starts Varnok with the simulated
# gamepad. Without a display it starts a virtual one and says how to look at it.
set -e
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The two programs, the simulated libdc.dll, the sample pages and firmware; no test suite.
# The stand-in update service, its package maker and the stand-in updater of the sample update.
bash scripts/build.sh Varnok Update devicesim view_files sample_firmware \
    varnok_updateservice varnok_updatepackage standin_Updater
BUILD_DIR=${BUILD_DIR:-build}
export QTWEBENGINE_DISABLE_SANDBOX=1
export DCSIM_SCENARIO=${DCSIM_SCENARIO:-$PWD/devicesim/scenarios/one-gamepad.ini}

pids=()
cleanups=()
stop_started() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    # Last set up, first undone.
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do
        ${cleanups[i]}
    done
}
trap stop_started EXIT

start_virtual_display() {
    local n
    for n in $(seq 99 199); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
    done
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    local tries
    for tries in $(seq 1 100); do
        xdpyinfo -display ":$n" >/dev/null 2>&1 && break
        kill -0 "${pids[-1]}" 2>/dev/null || { echo "run.sh: Xvfb :$n did not start" >&2; exit 1; }
        sleep 0.1
    done
    export DISPLAY=":$n"
    cat >&2 <<MESSAGE
run.sh: no display was set, so Varnok runs on the virtual display $DISPLAY (Xvfb, 1920x1080).
run.sh: to look at the window, share that display over VNC on this machine only and open
run.sh: 127.0.0.1:5900 in a VNC viewer:
run.sh:     x11vnc -display $DISPLAY -localhost -forever   (apt-get install x11vnc)
run.sh: or take a picture of it:
run.sh:     import -display $DISPLAY -window root varnok.png   (apt-get install imagemagick)
MESSAGE
}

virtual_display=
if [ -z "$DISPLAY" ]; then
    start_virtual_display
    virtual_display=$DISPLAY
fi

# Stand-in services that Varnok talks to start here, each adding its pid to pids.

# The update service on 127.0.0.1 (scripts/update_service.sh), undone when run.sh ends.
. scripts/update_service.sh
start_update_service

cd "$BUILD_DIR/bin"
status=0
./Varnok "$@" || status=$?
# The firmware button ends Varnok and starts Update on the same display: a virtual display
# stays up until Update is done with it.
update_running() {
    local exe
    for exe in /proc/[0-9]*/exe; do
        [ "$(readlink "$exe" 2>/dev/null)" = "$PWD/Update" ] && return 0
    done
    return 1
}
if [ -n "$virtual_display" ]; then
    while update_running; do sleep 1; done
fi
exit "$status"
