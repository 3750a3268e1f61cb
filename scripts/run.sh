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

# The update service on 127.0.0.1 offers new sample pages and a client package whose stand-in
# updater runs when Varnok exits. Its keys and certificates are made for this run only, in the
# run's own folder; update.ini points Varnok at them and is put back when run.sh ends.
update_config="${XDG_CONFIG_HOME:-$HOME/.config}/Varnok/update.ini"
update_version=1.0.1
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/varnok-run.XXXXXX")
remove_run_dir() {
    rm -rf "$run_dir"
}
cleanups+=(remove_run_dir)

start_update_service() {
    local tools="$BUILD_DIR/tests-bin/standins"
    local maker="$tools/varnok_updatepackage"
    "$maker" keys "$run_dir"
    "$maker" certificates Varnok "$run_dir"

    # The sample pages with their own text in the update section; the pages' XML files are
    # the user's data and stay out of the package.
    mkdir -p "$run_dir/pages" "$run_dir/client"
    (cd view/pages && find . -type f ! -name '*.xml' -exec cp --parents {} "$run_dir/pages" \;)
    sed -i "s/var pagesOrigin = 'as built';/var pagesOrigin = 'version $update_version from the update service';/" \
        "$run_dir/pages/update.js"
    "$maker" pack "$run_dir/package-private.pem" "$update_version" "$run_dir/pages" \
        "$run_dir/pages-$update_version.pkg"

    cp "$tools/Updater" "$run_dir/client/Updater.exe"
    "$maker" sign "$run_dir/signer.pem" "$run_dir/signer-key.pem" "$run_dir/client/Updater.exe" \
        "$run_dir/client/Updater.exe.p7s"
    "$maker" pack "$run_dir/package-private.pem" "$update_version" "$run_dir/client" \
        "$run_dir/client-$update_version.pkg"

    cat >"$run_dir/answer.json" <<ANSWER
{"code":0,"ret":{"type":"0","deployment":"client,html","version":"$update_version",
 "clientPackage":"{base}/files/client-$update_version.pkg",
 "devicePackage":"{base}/files/pages-$update_version.pkg"}}
ANSWER
    # Paced, so that the dialog's progress bar can be seen to run.
    "$tools/varnok_updateservice" --port-file "$run_dir/port" --answer "$run_dir/answer.json" \
        --rate 3000 \
        --file "/files/pages-$update_version.pkg=$run_dir/pages-$update_version.pkg" \
        --file "/files/client-$update_version.pkg=$run_dir/client-$update_version.pkg" \
        >/dev/null &
    pids+=($!)
    local tries
    for tries in $(seq 1 100); do
        [ -s "$run_dir/port" ] && break
        kill -0 "${pids[-1]}" 2>/dev/null || { echo "run.sh: the update service did not start" >&2; exit 1; }
        sleep 0.1
    done
    [ -s "$run_dir/port" ] || { echo "run.sh: the update service did not start" >&2; exit 1; }

    mkdir -p "$(dirname "$update_config")"
    if [ -e "$update_config" ]; then
        cp -p "$update_config" "$run_dir/update.ini.saved"
    fi
    cleanups+=(restore_update_config)
    cat >"$update_config" <<SETTINGS
[update]
host=127.0.0.1:$(cat "$run_dir/port")
packagePublicKey=$run_dir/package-public.pem
trustAnchor=$run_dir/anchor.pem
publisher=Varnok
SETTINGS
    cat >&2 <<MESSAGE
run.sh: the update service at http://127.0.0.1:$(cat "$run_dir/port") offers pages and a client
run.sh: of version $update_version: "Check for updates" on the page (or the check at start) opens
run.sh: the update dialog; after the update the stand-in updater records its start in
run.sh: $BUILD_DIR/bin/Updater.exe.args when Varnok exits.
MESSAGE
}

restore_update_config() {
    if [ -e "$run_dir/update.ini.saved" ]; then
        cp -p "$run_dir/update.ini.saved" "$update_config"
    else
        rm -f "$update_config"
    fi
}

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
