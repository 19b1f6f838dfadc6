#!/usr/bin/env bash
# The longest main-thread stall while idling and while recording, with the
# harness's empty ALSA configuration and with the system's ALSA devices, on
# the test harness's X server:
#   bash bench/run-gui-stall-bench.sh [seconds per phase]     (default 60)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh test || exit 1
bash scripts/build.sh build || exit 1
# shellcheck source=../tests/support/harness.sh
source tests/support/harness.sh
harness_start || exit 1
trap harness_stop EXIT
bench=$(find build -name gui_stall_bench -type f -perm -u+x | head -1)
"$bench" "${1:-60}"
env -u ALSA_CONFIG_PATH "$bench" "${1:-60}"
