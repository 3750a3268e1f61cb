# Sourced: configures the clang tree that builds both the suites and the fuzz targets under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/, or $ASAN_BUILD_DIR), so that the
# libraries are compiled once for both. Line tables are enough for the reports' stacks.
ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}
ASAN_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
configure_asan_tree() {
    CC=clang CXX=clang++ cmake -S . -B "$ASAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVARNOK_FUZZ=ON -DVARNOK_TESTS=ON -DVARNOK_BENCH=OFF \
        -DCMAKE_C_FLAGS="$ASAN_FLAGS" -DCMAKE_CXX_FLAGS="$ASAN_FLAGS" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
}
