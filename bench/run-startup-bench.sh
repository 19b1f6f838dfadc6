#!/usr/bin/env bash
# Start-up time of the application beside a minimal Qt Quick window, on the
# test harness's X server:
#   bash bench/run-startup-bench.sh [runs]     (default 7)
set -uo pipefail
# shellcheck source=prepare.sh
source "$(dirname "$0")/prepare.sh"
bench_prepare || exit 1
build/bin/app/startup_bench build/bin/app/vellumcast build/bin/app/minimal_qml_window "${1:-7}"
