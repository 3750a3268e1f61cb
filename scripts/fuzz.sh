#!/bin/bash
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan; the tree of scripts/asan_tree.sh) and
# runs each target over its seeds in fuzz/corpus/<target>/: any crash, leak, hang or sanitizer
# finding fails the script.
#   bash scripts/fuzz.sh [target ...]           the seeds, then $FUZZ_SECONDS (30) of new inputs
#   bash scripts/fuzz.sh --replay [target ...]  the seeds only, as the landing gate runs them
# A search keeps the inputs it found in <tree>/fuzz-bin/<target>/corpus/ and writes what fails
# as <tree>/fuzz-bin/<target>/findings/crash-* (leak-*, timeout-*, oom-*). A search takes the
# libFuzzer options in fuzz/<target>.options (one a line, e.g. the -max_len its input needs)
# and the dictionary fuzz/<target>.dict when there is one.
set -e
cd "$(dirname "$0")/.."
SRC=$PWD
search=1
if [ "$1" = "--replay" ]; then
    search=0
    shift
fi
SECONDS_EACH=${FUZZ_SECONDS:-30}
. scripts/asan_tree.sh
BUILD_DIR=$ASAN_DIR
configure_asan_tree
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${targets[@]}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=suppressions=$SRC/fuzz/lsan.supp:print_suppressions=0
jobs=$(nproc)
failed=0
run_one() {
    local name=$1
    local dir=$SRC/$BUILD_DIR/fuzz-bin/$name
    local seeds=$SRC/fuzz/corpus/$name
    mkdir -p "$dir/corpus" "$dir/findings"
    cd "$dir"
    # A target may add sanitizer options of its own in fuzz/<target>.asan_options.
    if [ -f "$SRC/fuzz/$name.asan_options" ]; then
        export ASAN_OPTIONS="$ASAN_OPTIONS:$(tr -d '\n' <"$SRC/fuzz/$name.asan_options")"
    fi
    # No memory-limit thread: libFuzzer leaks its object at exit, which the leak check would
    # report.
    if ! ./"$name" -runs=0 -rss_limit_mb=0 -artifact_prefix="$dir/findings/" "$seeds" \
            >"$dir/regression.log" 2>&1; then
        echo "FAIL $name (seeds)"; tail -40 "$dir/regression.log"; return 1
    fi
    if [ "$search" -eq 0 ]; then
        echo "ok   $name ($(ls "$seeds" | wc -l) seeds)"
        return 0
    fi
    local options=()
    if [ -f "$SRC/fuzz/$name.options" ]; then
        mapfile -t options < <(grep -v '^[[:space:]]*\(#\|$\)' "$SRC/fuzz/$name.options")
    fi
    if [ -f "$SRC/fuzz/$name.dict" ]; then
        options+=("-dict=$SRC/fuzz/$name.dict")
    fi
    if ! ./"$name" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=0 \
            -artifact_prefix="$dir/findings/" -print_final_stats=1 "${options[@]}" \
            "$dir/corpus" "$seeds" >"$dir/fuzz.log" 2>&1; then
        echo "FAIL $name"; tail -60 "$dir/fuzz.log"
        echo "     the failing input: $(ls -t "$dir/findings" | head -1 | sed "s|^|$dir/findings/|")"
        return 1
    fi
    echo "ok   $name ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/fuzz.log" | grep -o '[0-9]*$') runs)"
}
pids=()
for name in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    run_one "$name" &
    pids+=($!)
done
passed=0
for pid in "${pids[@]}"; do
    if wait "$pid"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
