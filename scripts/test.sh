#!/bin/bash
# Installs what is missing, builds and runs every test under a virtual display.
set -e
cd "$(dirname "$0")/.."
# .ci/run installs everything once, before its first step.
[ -n "$VARNOK_DEPS_INSTALLED" ] || bash scripts/deps.sh
start=$SECONDS
bash scripts/build.sh
echo "time: build $((SECONDS - start)) s"
BUILD_DIR=${BUILD_DIR:-build}
cd "$BUILD_DIR"
export QTWEBENGINE_DISABLE_SANDBOX=1
# -noreset: the server resets when its last client leaves, and a suite that connects during
# the reset fails to start.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j"$(nproc)" --timeout 600
