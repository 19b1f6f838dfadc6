#!/usr/bin/env bash
# The editor opening a one-hour presentation of 600 slides on 2 screens, and
# the list of 1000 presentations scrolled end to end, each beside a bare Qt
# Quick scene, on the test harness's X server and PulseAudio:
#   bash bench/run-editor-bench.sh [rounds]     (default 3)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/build.sh build >/dev/null || exit 1
cmake --build build -j2 --target editor_bench >/dev/null || exit 1
# shellcheck source=../tests/support/harness.sh
source tests/support/harness.sh
harness_start >/dev/null || exit 1
trap harness_stop EXIT
build/bin/app/editor_bench "${1:-3}" 2>&1 | grep -v -E '^(QDEBUG|qml:|[A-Za-z]+::|Audio:|WebApi:)'
