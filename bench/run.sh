#!/usr/bin/env bash
# Builds the capture benchmark and runs one of its measures under the test
# harness's X server (bench/compare.sh runs them all, beside the peers):
#   bash bench/run.sh grab|png|latency|sustained|long [count] [slides]
set -uo pipefail
# shellcheck source=prepare.sh
source "$(dirname "$0")/prepare.sh"
bench_prepare || exit 1
build/bin/app/capture_bench "${@:-png}"
