#!/bin/bash
# Runs the suites instrumented: every suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), and under ThreadSanitizer the suites whose threads hand off through the
# program's own primitives: the simulated library, the device link and the single-instance
# protocol (build-tsan/). Any finding fails the suite and the script.
set -e
cd "$(dirname "$0")/.."
SRC=$PWD
bash scripts/deps.sh
export QTWEBENGINE_DISABLE_SANDBOX=1
XVFB=(xvfb-run -a -s "-screen 0 1920x1080x24")
configure() { # dir flags
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$2" -DCMAKE_CXX_FLAGS="$2" \
        -DCMAKE_EXE_LINKER_FLAGS="$3" -DCMAKE_SHARED_LINKER_FLAGS="$3" >/dev/null
}

ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}
configure "$ASAN_DIR" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
    "-fsanitize=address,undefined"
cmake --build "$ASAN_DIR" -j"$(nproc)"
# Qt and the browser keep process-lifetime allocations: leaks are the fuzzers' to find.
(cd "$ASAN_DIR" && \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$SRC/tests/ubsan.supp \
    "${XVFB[@]}" ctest --output-on-failure -j"$(nproc)" --timeout 900)

TSAN_DIR=${TSAN_BUILD_DIR:-build-tsan}
TSAN_SUITES=(tst_bootloader tst_devicecallbacks tst_devicecontrol tst_devicememory
             tst_devicetable tst_norebootrom tst_scenario tst_devicelink tst_devicelink_nolib
             tst_singleinstance)
configure "$TSAN_DIR" "-fsanitize=thread -fno-omit-frame-pointer" "-fsanitize=thread"
cmake --build "$TSAN_DIR" -j"$(nproc)" --target "${TSAN_SUITES[@]}"
regex="^($(IFS='|'; echo "${TSAN_SUITES[*]}"))\$"
(cd "$TSAN_DIR" && \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$SRC/tests/tsan.supp \
    "${XVFB[@]}" ctest --output-on-failure -j"$(nproc)" --timeout 900 -R "$regex")
