#!/usr/bin/env bash
# Start-up time of the application beside a minimal Qt Quick window, on the
# test harness's X server:
#   bash bench/run-startup-bench.sh [runs]     (default 7)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh test || exit 1
bash scripts/build.sh build || exit 1
# shellcheck source=../tests/support/harness.sh
source tests/support/harness.sh
harness_start || exit 1
trap harness_stop EXIT
build/bin/app/startup_bench build/bin/app/vellumcast build/bin/app/minimal_qml_window "${1:-7}"
