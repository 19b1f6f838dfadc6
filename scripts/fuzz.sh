#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# the given number of seconds (default 60), growing its corpus under
# fuzz/corpus/<target>. Findings are written to build-fuzz/findings/.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
cd "$root"
bash scripts/install-deps.sh test
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELLUMCAST_FUZZ=ON -DVELLUMCAST_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_timestamps fuzz_presentation_load
bash scripts/check-packages.sh build-fuzz
mkdir -p build-fuzz/findings
status=0
for target in fuzz_timestamps fuzz_presentation_load; do
    corpus="fuzz/corpus/${target#fuzz_}"
    work="build-fuzz/corpus/${target#fuzz_}"
    log="build-fuzz/$target.log"
    mkdir -p "$work"
    echo "== $target for ${seconds}s"
    if ! QT_QPA_PLATFORM=offscreen "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="build-fuzz/findings/$target-" -print_final_stats=1 "$work" "$corpus" >"$log" 2>&1; then
        status=1
        echo "FINDING: see $log and build-fuzz/findings/"
    fi
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb|SUMMARY|Test unit written)' "$log" || tail -5 "$log"
done
exit $status
