#!/usr/bin/env bash
# Runs the audio recording benchmark against the test harness's PulseAudio:
#   bash bench/run-audio-bench.sh [seconds]     (default 600)
set -uo pipefail
# shellcheck source=prepare.sh
source "$(dirname "$0")/prepare.sh"
bench_prepare || exit 1
build/bin/app/audio_recording_bench "${1:-600}"
