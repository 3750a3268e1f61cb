#!/bin/bash
# Builds the fuzz targets with clang and libFuzzer into build-fuzz/ (or $FUZZ_BUILD_DIR), runs
# each target over its corpus as a regression run and then for $FUZZ_SECONDS (30) of new
# inputs. Any crash, leak, hang or sanitizer finding fails the script.
#   bash scripts/fuzz.sh [target ...]
set -e
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-30}
FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARNOK_FUZZ=ON -DVARNOK_TESTS=OFF \
    -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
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
    local work=$dir/corpus
    mkdir -p "$work"
    cd "$dir"
    # A target may add sanitizer options of its own in fuzz/<target>.asan_options.
    if [ -f "$SRC/fuzz/$name.asan_options" ]; then
        export ASAN_OPTIONS="$ASAN_OPTIONS:$(tr -d '\n' <"$SRC/fuzz/$name.asan_options")"
    fi
    # The committed seeds first, as a regression run, then new inputs. No memory-limit
    # thread: libFuzzer leaks its object at exit, which the leak check would report.
    if ! ./"$name" -runs=0 -rss_limit_mb=0 "$seeds" >"$dir/regression.log" 2>&1; then
        echo "FAIL $name (corpus)"; tail -40 "$dir/regression.log"; return 1
    fi
    if ! ./"$name" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=0 \
            -print_final_stats=1 "$work" "$seeds" >"$dir/fuzz.log" 2>&1; then
        echo "FAIL $name"; tail -60 "$dir/fuzz.log"; return 1
    fi
    echo "ok   $name ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/fuzz.log" | grep -o '[0-9]*$') runs)"
}
pids=()
names=()
for name in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    run_one "$name" &
    pids+=($!)
    names+=("$name")
done
passed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
