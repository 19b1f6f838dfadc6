#!/usr/bin/env bash
# Builds the benchmarks and runs them under the test harness's X server:
#   bash bench/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh test
bash scripts/build.sh build
# shellcheck source=../tests/support/harness.sh
source tests/support/harness.sh
harness_start
trap harness_stop EXIT
"$root/build/bin/app/capture_bench"
