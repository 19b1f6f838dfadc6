#!/usr/bin/env bash
# The longest main-thread stall while idling and while recording, with the
# harness's empty ALSA configuration and with the system's ALSA devices, on
# the test harness's X server:
#   bash bench/run-gui-stall-bench.sh [seconds per phase]     (default 60)
set -uo pipefail
# shellcheck source=prepare.sh
source "$(dirname "$0")/prepare.sh"
bench_prepare || exit 1
build/bin/app/gui_stall_bench "${1:-60}"
env -u ALSA_CONFIG_PATH build/bin/app/gui_stall_bench "${1:-60}"
