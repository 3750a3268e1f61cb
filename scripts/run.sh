#!/bin/bash
# Installs what is missing, builds and starts Varnok with the simulated gamepad
# (a virtual display is started when none is present).
set -e
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
export QTWEBENGINE_DISABLE_SANDBOX=1
export DCSIM_SCENARIO=${DCSIM_SCENARIO:-$PWD/devicesim/scenarios/one-gamepad.ini}
cd "$BUILD_DIR/bin"
if [ -z "$DISPLAY" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" ./Varnok "$@"
fi
exec ./Varnok "$@"
