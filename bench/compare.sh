#!/usr/bin/env bash
# Every benchmark of recording and upload beside its peer, in one run, by hand
# (not by CI). Builds or reuses the normal build tree and starts what it needs
# from the test harness.
#   bash bench/compare.sh [--long]
# Default about 55 minutes on 2 cores: the upload benchmark (its own script and
# harness), the slide change detector's CPU (no X server needed), a thousand
# presentations listed (no X server needed), the editor opening an hour and
# the list of a thousand scrolled (its own script and harness), the
# screens of a Wayland session (its own session from the test harness), the
# waiting window's CPU and frames (its own script and harness), then grab,
# PNG save and input latency, then the sustained load (10
# minutes) and the long recording (10 minutes; the full 2 hours with --long)
# side by side: they are separate processes, and running them together is the
# heavier case for the sustained one. Then the same on three monitors, one of
# them 3840x2160 (the harness's three-4k layout): PNG save, input latency and
# 10 minutes of one slide a second. Ends with one line per measure:
#   RESULT <name> ours=<n> peer=<n> ratio=<ours/peer> unit=<u>
# with peer=- ratio=- where a measure has no peer, and ours=- where a
# benchmark did not report it (the reason is printed above).
set -uo pipefail
# shellcheck source=prepare.sh
source "$(dirname "$0")/prepare.sh"

long_seconds=600
long_slides=125 # 1,500 slides in 2 hours, at the same pace
if [ "${1:-}" = --long ]; then
    long_seconds=7200
    long_slides=1500
fi
work=$(mktemp -d)
results="$work/results"
: >"$results"

bash scripts/install-deps.sh test >/dev/null || exit 1
bash scripts/build.sh build >/dev/null || exit 1
bench=build/bin/app/capture_bench
[ -x "$bench" ] || { echo "no $bench (the XTEST client library is missing?)"; exit 1; }

echo "== upload (bench/run-upload-bench.sh)"
bash bench/run-upload-bench.sh 2>&1 | tee "$work/upload.log"
grep '^RESULT ' "$work/upload.log" >>"$results"

echo "== slide change detector, two 1080p monitors at 30 fps, beside a greyscale conversion"
QT_QPA_PLATFORM=offscreen build/bin/app/detector_bench 60 2>"$work/detector.err" | tee "$work/detector.log"
grep '^RESULT ' "$work/detector.log" >>"$results"

echo "== a thousand presentations listed, beside one thread reading them without the models"
QT_QPA_PLATFORM=offscreen build/bin/app/bench_presentationlist 1000 50 2 3 2>"$work/list.err" | tee "$work/list.log"
grep '^RESULT ' "$work/list.log" >>"$results"

echo "== the editor opening a one-hour presentation and the list of 1000 scrolled (bench/run-editor-bench.sh)"
bash bench/run-editor-bench.sh 3 2>&1 | tee "$work/editor.log"
grep '^RESULT ' "$work/editor.log" >>"$results"

echo "== the screens of a Wayland session: change to frame and to slide, CPU and memory of three shared monitors"
# shellcheck source=../tests/support/wayland/harness.sh
source tests/support/wayland/harness.sh
if wayland_harness_start; then
    bash tests/support/wayland/run-in-session.sh "$PWD/build/bin/app/wayland_cast_bench" 20 2>"$work/wayland.err" \
        | tee "$work/wayland.log"
    grep '^RESULT ' "$work/wayland.log" >>"$results"
    wayland_harness_stop
else
    echo "the Wayland test session did not start"
fi

echo "== the waiting window: CPU per thread and frames, shown and minimised, beside a minimal Qt Quick window"
bash bench/run-idle-cpu-bench.sh 2>"$work/idle.err" | tee "$work/idle.log"
grep '^RESULT ' "$work/idle.log" >>"$results"

bench_prepare --quiet || { echo "the test harness did not start"; exit 1; }
trap 'harness_stop; rm -rf "$work"' EXIT

# Qt's and the application's debug chatter is not part of the figures.
capture() { # log name, arguments...
    local log=$1
    shift
    "$bench" "$@" >"$work/$log" 2>"$work/$log.err"
    local status=$?
    cat "$work/$log"
    [ $status -eq 0 ] || { echo "capture_bench $* ended with status $status:"; tail -5 "$work/$log.err"; }
    grep '^RESULT ' "$work/$log" >>"$results"
}

echo "== grab of a 1080p monitor, beside ffmpeg -f x11grab"
capture grab.log grab 200
echo "== PNG save, beside Qt's default encoder"
capture png.log png 7
echo "== input event to the first picture of both monitors"
capture latency.log latency 30
echo "== sustained load ($((600 / 60)) min) and long recording ($((long_seconds / 60)) min), side by side"
capture sustained.log sustained 600 &
sustained=$!
VC_BENCH_KEEP_RECORDING=1 capture long.log long "$long_seconds" "$long_slides" &
longrun=$!
wait "$sustained" "$longrun"
recording=$(sed -n 's/^long recording folder: //p' "$work/long.log")
if [ -n "$recording" ]; then
    echo "== upload of the long recording ($(du -sh "$recording" | cut -f1)), beside aws"
    bash bench/run-upload-bench.sh --no-build --runs 1 --folder "$recording" 2>&1 | tee "$work/upload-long.log"
    grep '^RESULT ' "$work/upload-long.log" >>"$results"
    rm -rf "$(dirname "$recording")"
fi

echo "== three monitors, one of them 3840x2160: PNG save beside Qt's encoder, input event to the first picture"
echo "   of every monitor, and the sustained load at one slide a second ($((600 / 60)) min)"
harness_stop
export HARNESS_LAYOUT=three-4k VC_BENCH_LAYOUT=3mon
if harness_start >/dev/null 2>&1; then
    capture png-3mon.log png 7
    capture latency-3mon.log latency 30
    capture sustained-3mon.log sustained 600 1000
else
    echo "the test harness with three monitors did not start"
fi
unset HARNESS_LAYOUT VC_BENCH_LAYOUT

echo
echo "== results"
unit_of() {
    case "$1" in
        upload-346mb|upload-1gb|upload-cpu-per-gb|upload-long) echo s ;;
        upload-1gb-peak-rss|sustained-rss-growth|sustained-3mon-rss-growth|long-recording-rss-growth) echo MB ;;
        png-save|png-save-3mon|input-latency-*|latency-3mon-*|grab-1080p) echo ms ;;
        list-load|list-load-stall|editor-*) echo ms ;;
        png-size|png-size-3mon) echo KiB ;;
        long-recording-audio-exact) echo bool ;;
        detector-cpu-per-monitor|cast-cpu-*|idle-cpu-*) echo % ;;
        cast-*-latency-*) echo ms ;;
        cast-peak-rss) echo MB ;;
        *) echo slides ;;
    esac
}
for name in upload-346mb upload-1gb upload-1gb-peak-rss upload-cpu-per-gb detector-cpu-per-monitor cast-frame-latency-median \
    cast-frame-latency-max cast-slide-latency-median cast-cpu-still cast-cpu-changing cast-peak-rss png-save png-size input-latency-median \
    input-latency-max grab-1080p sustained-backlog-max sustained-rss-growth long-recording-rss-growth \
    sustained-slides-lost png-save-3mon png-size-3mon latency-3mon-median latency-3mon-max sustained-3mon-backlog-max \
    sustained-3mon-rss-growth sustained-3mon-slides-lost long-recording-audio-exact upload-long idle-cpu-window \
    idle-cpu-tray list-load list-load-stall editor-scroll-max-frame editor-open; do
    line=$(grep "^RESULT $name " "$results" | tail -n 1)
    if [ -n "$line" ]; then
        echo "$line"
    else
        echo "RESULT $name ours=- peer=- ratio=- unit=$(unit_of "$name")"
    fi
done
