#!/usr/bin/env bash
# Builds the libFuzzer targets listed in fuzz/CMakeLists.txt with clang into
# build-fuzz/ and runs each in turn for the given number of seconds (default
# 60). Each grows a working corpus under build-fuzz/corpus/<name>, seeded by
# fuzz/corpus/<name>; at the end what adds coverage is merged (minimised)
# into fuzz/corpus/<name>. Findings are written to build-fuzz/findings/.
#   bash scripts/fuzz.sh [SECONDS [TARGET...]]
# FUZZ_RUNS=N stops a target after N inputs when that comes first.
# Per target it prints: inputs, inputs/s, peak RSS and findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
cd "$root"
mapfile -t listed < <(sed -n '/^set(VC_FUZZ_TARGETS$/,/^)$/p' fuzz/CMakeLists.txt | grep -o 'fuzz_[a-z0-9_]*')
targets=("$@")
[ "$#" -gt 0 ] || targets=("${listed[@]}")
bash scripts/install-deps.sh test
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELLUMCAST_FUZZ=ON -DVELLUMCAST_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"
bash scripts/check-packages.sh build-fuzz
mkdir -p build-fuzz/findings

# The store's documents are read up to 64 KiB and more; deep nesting needs
# room. The others stay at libFuzzer's default length.
max_len() {
    case "$1" in
    fuzz_s3_documents | fuzz_service_json) echo 65536 ;;
    fuzz_presentation_load) echo 8192 ;;
    # Long lists only repeat lines: short ones reach the same code ten
    # times faster.
    fuzz_timestamps) echo 256 ;;
    *) echo 0 ;;
    esac
}

# Further options of a target. Qt 5.15's JSON parser leaks the earlier
# value of a key given twice when that value is an object or array (in
# QJsonDocument::fromJson, outside our code and not to be told apart from
# it without Qt's symbols), so leaks are not looked for in the service's
# answers; every other fault still is.
extra_options() {
    case "$1" in
    fuzz_service_json) echo -detect_leaks=0 ;;
    esac
}
asan_options() {
    case "$1" in
    fuzz_service_json) echo "$ASAN_OPTIONS:detect_leaks=0" ;;
    *) echo "$ASAN_OPTIONS" ;;
    esac
}

# A small quarantine keeps the sanitizer's memory to what the target uses;
# without allocation stacks the targets run about half again as fast (run a
# finding again with ASAN_OPTIONS=malloc_context_size=30 for them).
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:malloc_context_size=0}
export QT_QPA_PLATFORM=offscreen
status=0
printf '%-26s %12s %8s %10s %8s %9s\n' target inputs seconds inputs/s peak_MB findings >build-fuzz/summary.txt
for target in "${targets[@]}"; do
    name=${target#fuzz_}
    corpus="fuzz/corpus/$name"
    work="build-fuzz/corpus/$name"
    log="build-fuzz/$target.log"
    mkdir -p "$work" "$corpus"
    echo "== $target for ${seconds}s"
    before=$(ls build-fuzz/findings | grep -c "^$target-" || true)
    start=$(date +%s.%N)
    if ! ASAN_OPTIONS=$(asan_options "$target") "build-fuzz/fuzz/$target" -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -max_len="$(max_len "$target")" \
        $(extra_options "$target") -timeout=10 -rss_limit_mb=2048 -artifact_prefix="build-fuzz/findings/$target-" -print_final_stats=1 \
        "$work" "$corpus" >"$log" 2>&1; then
        status=1
        echo "FINDING: see $log and build-fuzz/findings/"
    fi
    end=$(date +%s.%N)
    after=$(ls build-fuzz/findings | grep -c "^$target-" || true)
    inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
    elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }')
    rate=$(awk -v n="${inputs:-0}" -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", n / (b - a) }')
    grep -E '^(SUMMARY|Test unit written)' "$log" || true
    printf '%-26s %12s %8s %10s %8s %9s\n' "$target" "${inputs:-?}" "$elapsed" "$rate" "${peak:-?}" \
        "$((after - before))" | tee -a build-fuzz/summary.txt
    # Only inputs that add coverage go into the kept corpus.
    ASAN_OPTIONS=$(asan_options "$target") "build-fuzz/fuzz/$target" -merge=1 -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 \
        "$corpus" "$work" >"build-fuzz/$target.merge.log" 2>&1 || echo "merge of $target failed: see build-fuzz/$target.merge.log"
done
cat build-fuzz/summary.txt
exit $status
