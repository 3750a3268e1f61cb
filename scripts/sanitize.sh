#!/bin/bash
# Runs the suites instrumented: every suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target over its seeds, in one clang tree (scripts/asan_tree.sh); and under
# ThreadSanitizer the suites whose threads hand off through the program's own primitives: the
# simulated library, the device link and the single-instance protocol (build-tsan/). Any finding,
# in a suite or in a program a suite starts, fails the script; the reports are printed at the end.
set -e
cd "$(dirname "$0")/.."
SRC=$PWD
# .ci/run installs everything once, before its first step.
if [ -z "$VARNOK_DEPS_INSTALLED" ]; then
    bash scripts/deps.sh --sanitizers
    export VARNOK_DEPS_INSTALLED=1
fi
export QTWEBENGINE_DISABLE_SANDBOX=1
# Reports go to files, so that a finding in a child program whose output a suite swallows or
# whose exit code it does not check still fails the run.
fresh_logs() { # dir
    rm -rf "$1"
    mkdir -p "$1"
}
failed=0
check_logs() { # dir name
    if compgen -G "$1/*" >/dev/null; then
        echo "$2: sanitizer reports in $1:"
        cat "$1"/*
        failed=1
    fi
}
timed() { # name command...
    local name=$1 start=$SECONDS rc=0
    shift
    "$@" || rc=$?
    echo "time: $name $((SECONDS - start)) s"
    return $rc
}

. scripts/asan_tree.sh
configure_asan_tree
timed "asan build" cmake --build "$ASAN_DIR" -j"$(nproc)"
ASAN_LOGS=$SRC/$ASAN_DIR/sanitizer-logs
fresh_logs "$ASAN_LOGS"
# Qt and the browser keep process-lifetime allocations: leaks are the fuzzers' to find.
asan_suites() {
    (cd "$ASAN_DIR" && \
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0:log_path=$ASAN_LOGS/asan \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$SRC/tests/ubsan.supp:log_path=$ASAN_LOGS/ubsan \
        ctest --output-on-failure -j"$(nproc)" --timeout 900)
}
timed "asan suites" asan_suites || failed=1
check_logs "$ASAN_LOGS" "address and undefined-behaviour run"
timed "fuzz seeds" bash scripts/fuzz.sh --replay || failed=1

TSAN_DIR=${TSAN_BUILD_DIR:-build-tsan}
TSAN_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B "$TSAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_BENCH=OFF \
    -DCMAKE_C_FLAGS="$TSAN_FLAGS" -DCMAKE_CXX_FLAGS="$TSAN_FLAGS" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
# The suites registered with the label tsan; each suite's target has its name.
mapfile -t TSAN_SUITES < <(cd "$TSAN_DIR" && ctest -N -L '^tsan$' | sed -n 's/^ *Test *#[0-9]*: *//p')
if [ ${#TSAN_SUITES[@]} -eq 0 ]; then
    echo "sanitize.sh: no suite has the label tsan" >&2
    exit 1
fi
timed "tsan build" cmake --build "$TSAN_DIR" -j"$(nproc)" --target "${TSAN_SUITES[@]}"
TSAN_LOGS=$SRC/$TSAN_DIR/sanitizer-logs
fresh_logs "$TSAN_LOGS"
# Qt is not instrumented: the checker cannot see its locks, only the accesses its calls into
# the C library make, so what Qt calls is left out and our own code is judged.
tsan_suites() {
    (cd "$TSAN_DIR" && \
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$SRC/tests/tsan.supp:log_path=$TSAN_LOGS/tsan \
        ctest --output-on-failure -j"$(nproc)" --timeout 900 -L '^tsan$')
}
timed "tsan suites" tsan_suites || failed=1
check_logs "$TSAN_LOGS" "thread run"

[ "$failed" -eq 0 ] && echo "sanitizers: clean"
[ "$failed" -eq 0 ]
