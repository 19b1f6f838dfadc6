#!/usr/bin/env bash
# The real parts the tests run against, started once for a whole test run:
# a virtual X server with two RandR monitors side by side.
#
#   source tests/support/harness.sh; harness_start; ...; harness_stop
#
# After harness_start, DISPLAY and XDG_RUNTIME_DIR are exported, and the
# local service (service/, with its test control) runs on free ports with
# VELLUMCAST_SERVICE_HOST, VELLUMCAST_S3_HOST and VELLUMCAST_CA_CERTS exported.

HARNESS_DIR=""
HARNESS_XVFB_PID=""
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
    Xvfb ":$n" -screen 0 3840x1080x24 -nolisten tcp -noreset >"$HARNESS_DIR/xvfb.log" 2>&1 &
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
    harness_log "X server $DISPLAY with monitors: $(xrandr --listmonitors | tail -n +2 | awk '{print $2, $3}' | tr '\n' ' ')"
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
    HARNESS_DIR=$(mktemp -d /tmp/vellumcast-harness.XXXXXX)
    export XDG_RUNTIME_DIR="$HARNESS_DIR/runtime"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    harness_start_x || return 1
    harness_start_service
}

harness_stop() {
    if [ -n "$HARNESS_SERVICE_STATE" ]; then
        bash "$HARNESS_ROOT/service/stop.sh" "$HARNESS_SERVICE_STATE" >/dev/null 2>&1 || true
    fi
    HARNESS_SERVICE_STATE=""
    if [ -n "$HARNESS_XVFB_PID" ]; then
        kill "$HARNESS_XVFB_PID" 2>/dev/null || true
        wait "$HARNESS_XVFB_PID" 2>/dev/null || true
    fi
    HARNESS_XVFB_PID=""
    [ -n "$HARNESS_DIR" ] && rm -rf "$HARNESS_DIR"
    HARNESS_DIR=""
}
