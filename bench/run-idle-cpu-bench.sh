#!/usr/bin/env bash
# What the waiting window costs, beside a minimal Qt Quick window showing one
# still picture, on the test harness's X server: CPU per thread and frames,
# window shown and minimised, first with a silent microphone (the harness's
# empty PulseAudio server with one null source), then with the harness's
# microphone playing its tone. The RESULT lines are those of the tone.
#   bash bench/run-idle-cpu-bench.sh [seconds per case]     (default 60)
set -uo pipefail
# shellcheck source=prepare.sh
source "$(dirname "$0")/prepare.sh"
bench_prepare || exit 1
seconds=${1:-60}
bench=build/bin/app/idle_cpu_bench
app=build/bin/app/vellumcast
peer=build/bin/app/minimal_qml_window
picture=$root/images/icon.png

echo "== silent microphone (null source on the empty PulseAudio server)"
module=$(PULSE_SERVER=$VC_PULSE_SERVER_EMPTY pactl load-module module-null-sink sink_name=vc_idle_silence)
PULSE_SERVER=$VC_PULSE_SERVER_EMPTY "$bench" "$app" "$peer" "$picture" "$seconds" --no-result
[ -n "$module" ] && PULSE_SERVER=$VC_PULSE_SERVER_EMPTY pactl unload-module "$module"

echo "== microphone playing a 440 Hz tone (the harness's microphone)"
"$bench" "$app" "$peer" "$picture" "$seconds"
