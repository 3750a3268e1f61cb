#!/bin/bash
# Builds the benchmarks and runs each one; every figure ends in a "RATIO" line against its
# baseline measured in the same run. Extra arguments go to every program
# (e.g. --benchmark_filter=Burst). BUILD_DIR overrides the build folder.
set -e
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"${JOBS:-4}" --target varnok_benchmarks >/dev/null

export QTWEBENGINE_DISABLE_SANDBOX=1
status=0
ratios=""
for program in "$build"/bench-bin/*/bench_*; do
    [ -x "$program" ] || continue
    name="$(basename "$program")"
    echo "== $name"
    log="$(mktemp)"
    # The webengine figures need a display; a virtual one when there is none.
    needsDisplay=yes
    case "$name" in bench_headless|bench_files) needsDisplay=no ;; esac
    if [ -z "$DISPLAY" ] && [ $needsDisplay = yes ]; then
        (cd "$(dirname "$program")" &&
            xvfb-run -a -s "-screen 0 1920x1080x24" "./$name" "$@") 2>/dev/null | tee "$log" || status=1
    else
        (cd "$(dirname "$program")" && "./$name" "$@") 2>/dev/null | tee "$log" || status=1
    fi
    ratios="$ratios$(grep '^RATIO' "$log" || true)"$'\n'
    rm -f "$log"
done
echo
echo "== every ratio"
printf '%s' "$ratios" | sed '/^$/d'
exit $status
