#!/usr/bin/env bash
# The real parts the tests run against, started once for a whole test run:
# a virtual X server with two RandR monitors side by side (1920x1080 each;
# with HARNESS_LAYOUT=three-4k a 3840x2160 projector right of them, for the
# benchmarks of bigger screens).
#
#   source tests/support/harness.sh; harness_start; ...; harness_stop
#
# After harness_start, DISPLAY and XDG_RUNTIME_DIR are exported, and the
# local service (service/, with its test control) runs on free ports with
# VELLUMCAST_SERVICE_HOST, VELLUMCAST_S3_HOST and VELLUMCAST_CA_CERTS exported;
# VC_HARNESS=1 tells the tests that every real part must be there.
#
# Audio: a private PulseAudio whose default source "mic" hears a null sink
# "feed" (44100 Hz mono) that sox and pacat feed without pause with a 440 Hz
# sine at -12 dBFS; PULSE_SERVER points at it. A second, empty server (no
# source at all until a test loads one) is at VC_PULSE_SERVER_EMPTY, for
# tests that need the last input to disappear without disturbing the others.
# ALSA_CONFIG_PATH names an empty file so that Qt lists no ALSA pseudo-devices.

HARNESS_DIR=""
HARNESS_XVFB_PID=""
HARNESS_FEED_PID=""
HARNESS_SERVICE_STATE=""
HARNESS_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

harness_log() { printf 'harness: %s\n' "$*" >&2; }

# A display number that no X server holds yet.
harness_free_display() {
    local n
    for n in $(seq 90 140); do
        if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
            echo "$n"
            return 0
        fi
    done
    return 1
}

harness_start_x() {
    local n
    n=$(harness_free_display) || { harness_log "no free X display"; return 1; }
    # -noreset keeps the monitors defined below when the last client leaves.
    local screen=3840x1080x24
    [ "${HARNESS_LAYOUT:-}" = three-4k ] && screen=7680x2160x24
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -noreset >"$HARNESS_DIR/xvfb.log" 2>&1 &
    HARNESS_XVFB_PID=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 100); do
        if xdpyinfo >/dev/null 2>&1 || xrandr --listmonitors >/dev/null 2>&1; then
            break
        fi
        sleep 0.1
    done
    xrandr --delmonitor LEFT >/dev/null 2>&1 || true
    xrandr --delmonitor RIGHT >/dev/null 2>&1 || true
    xrandr --setmonitor '*LEFT' 1920/508x1080/286+0+0 screen >/dev/null
    xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none >/dev/null
    if [ "${HARNESS_LAYOUT:-}" = three-4k ]; then
        xrandr --delmonitor PROJECTOR >/dev/null 2>&1 || true
        xrandr --setmonitor PROJECTOR 3840/1016x2160/572+3840+0 none >/dev/null
    fi
    harness_log "X server $DISPLAY with monitors: $(xrandr --listmonitors | tail -n +2 | awk '{print $2, $3}' | tr '\n' ' ')"
}

# Starts one PulseAudio daemon serving the socket $HARNESS_DIR/pulse-$1 with
# the modules of the script given as $2 (one pactl-style line per module).
harness_start_pulse_server() {
    local name=$1 modules=$2
    local dir="$HARNESS_DIR/pulse-$name"
    mkdir -p "$dir"
    {
        echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native"
        printf '%s\n' "$modules"
    } >"$dir/server.pa"
    # HOME and XDG_CONFIG_HOME keep the daemon's cookie and state out of the
    # real home; --system=no with root works and needs no session bus.
    HOME="$dir" XDG_CONFIG_HOME="$dir" PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir" \
        pulseaudio --daemonize=yes --system=no -n -F "$dir/server.pa" --exit-idle-time=-1 \
        --use-pid-file=yes --log-target=file:"$dir/pulse.log" 2>>"$dir/pulse.log" || {
        harness_log "PulseAudio ($name) did not start: $(tail -n 5 "$dir/pulse.log")"
        return 1
    }
    local i
    for i in $(seq 1 100); do
        PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    harness_log "PulseAudio ($name) does not answer"
    return 1
}

harness_start_audio() {
    : >"$HARNESS_DIR/alsa-empty.conf"
    export ALSA_CONFIG_PATH="$HARNESS_DIR/alsa-empty.conf"
    harness_start_pulse_server tone "load-module module-null-sink sink_name=feed rate=44100 channels=1 sink_properties=device.description=Feed
load-module module-remap-source source_name=mic master=feed.monitor source_properties=device.description=Microphone
set-default-sink feed
set-default-source mic" || return 1
    harness_start_pulse_server empty "" || return 1
    export PULSE_SERVER="unix:$HARNESS_DIR/pulse-tone/native"
    export VC_PULSE_SERVER_EMPTY="unix:$HARNESS_DIR/pulse-empty/native"
    # A continuous tone: module-sine-source comes in bursts, which spoils byte
    # counts. A generous pacat latency keeps the feed from running dry while the
    # machine is busy. setsid puts the pipe into its own process group for
    # harness_stop.
    setsid bash -c 'sox -q -n -r 44100 -c 1 -b 16 -e signed-integer -t raw - synth 1000000 sine 440 gain -12 \
        | pacat --raw --rate=44100 --channels=1 --format=s16le --latency-msec=500 -d feed' \
        >"$HARNESS_DIR/feed.log" 2>&1 &
    HARNESS_FEED_PID=$!
    # Give the tone time to fill the source's buffers before anyone measures.
    sleep 2
    harness_log "PulseAudio at $PULSE_SERVER: sources $(pactl list short sources | awk '{print $2}' | tr '\n' ' ')"
}

harness_stop_audio() {
    if [ -n "$HARNESS_FEED_PID" ]; then
        kill -- "-$HARNESS_FEED_PID" 2>/dev/null || true
        wait "$HARNESS_FEED_PID" 2>/dev/null || true
    fi
    HARNESS_FEED_PID=""
    local name
    for name in tone empty; do
        [ -n "$HARNESS_DIR" ] && [ -S "$HARNESS_DIR/pulse-$name/native" ] || continue
        PULSE_SERVER="unix:$HARNESS_DIR/pulse-$name/native" pactl exit >/dev/null 2>&1 || true
    done
}

harness_start_service() {
    bash "$HARNESS_ROOT/service/install.sh" >&2 || { harness_log "cannot install the local service"; return 1; }
    HARNESS_SERVICE_STATE="$HARNESS_DIR/service"
    local env_lines
    env_lines=$(bash "$HARNESS_ROOT/service/start.sh" "$HARNESS_SERVICE_STATE" --service-port 0 --store-port 0 \
        --test-control) || { harness_log "the local service did not start"; return 1; }
    local line
    while IFS= read -r line; do
        case "$line" in VELLUMCAST_*=*) export "${line?}" ;; esac
    done <<<"$env_lines"
    harness_log "local service at $VELLUMCAST_SERVICE_HOST, store at $VELLUMCAST_S3_HOST"
}

harness_start() {
    # Tests that need a real part fail without it under the harness, instead
    # of skipping (tests/support/RealParts.h).
    export VC_HARNESS=1
    HARNESS_DIR=$(mktemp -d /tmp/vellumcast-harness.XXXXXX)
    export XDG_RUNTIME_DIR="$HARNESS_DIR/runtime"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    harness_start_x || return 1
    harness_start_audio || return 1
    harness_start_service
}

harness_stop() {
    if [ -n "$HARNESS_SERVICE_STATE" ]; then
        bash "$HARNESS_ROOT/service/stop.sh" "$HARNESS_SERVICE_STATE" >/dev/null 2>&1 || true
    fi
    HARNESS_SERVICE_STATE=""
    harness_stop_audio
    if [ -n "$HARNESS_XVFB_PID" ]; then
        kill "$HARNESS_XVFB_PID" 2>/dev/null || true
        wait "$HARNESS_XVFB_PID" 2>/dev/null || true
    fi
    HARNESS_XVFB_PID=""
    [ -n "$HARNESS_DIR" ] && rm -rf "$HARNESS_DIR"
    HARNESS_DIR=""
}
