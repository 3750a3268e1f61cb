#!/bin/bash
# Installs what is missing, builds and runs every test, each suite on a virtual display of its own.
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
# Every suite starts an X server of its own (tests/support/owndisplay.sh).
ctest --output-on-failure -j"$(nproc)" --timeout 600
