#!/usr/bin/env bash
# Runs the audio recording benchmark against the test harness's PulseAudio:
#   bash bench/run-audio-bench.sh [seconds]     (default 600)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh test || exit 1
bash scripts/build.sh build || exit 1
# shellcheck source=../tests/support/harness.sh
source tests/support/harness.sh
harness_start || exit 1
trap harness_stop EXIT
build/bin/app/audio_recording_bench "${1:-600}"
