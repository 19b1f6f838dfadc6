#!/usr/bin/env bash
# Installs what the application needs, builds it and starts it. Without a
# display it runs under a virtual X server and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh app
bash scripts/check-tools.sh app
# Only the program: its tests need the test packages, which this command
# does not install.
bash scripts/build.sh build -DVELLUMCAST_TESTS=OFF

service_state=""
cleanup() {
    [ -n "$service_state" ] && bash service/stop.sh "$service_state" >/dev/null 2>&1
    [ -n "${HARNESS_DIR:-}" ] && harness_stop
    return 0
}
trap cleanup EXIT

# The local service is the default backend, unless VELLUMCAST_SERVICE_HOST
# names another one. Its state (accounts, stored uploads) stays in
# build/service-state between runs.
if [ -z "${VELLUMCAST_SERVICE_HOST:-}" ]; then
    bash service/install.sh
    service_state="$root/build/service-state"
    bash service/stop.sh "$service_state" >/dev/null 2>&1 || true
    env_lines=$(bash service/start.sh "$service_state")
    while IFS= read -r line; do
        case "$line" in VELLUMCAST_*=*) export "${line?}" ;; esac
    done <<<"$env_lines"
    echo "Local service at https://$VELLUMCAST_SERVICE_HOST (account demo@vellumcast.test, password demo-password)."
fi

if [ -z "${DISPLAY:-}" ]; then
    source tests/support/harness.sh
    HARNESS_DIR=$(mktemp -d /tmp/vellumcast-run.XXXXXX)
    harness_start_x
    echo "No display found: Vellumcast runs under a virtual X server on $DISPLAY."
    echo "Look at it with: DISPLAY=$DISPLAY import -window root shot.png"
fi
# Interrupted itself (Ctrl-C, SIGTERM, SIGHUP), this script passes the signal
# on and waits for the application to save and end before the clean-up
# stops the X server and the local service under it.
app_pid=""
forward() { [ -n "$app_pid" ] && kill -"$1" "$app_pid" 2>/dev/null; return 0; }
trap 'forward INT' INT
trap 'forward TERM' TERM
trap 'forward HUP' HUP
"$root/build/bin/app/vellumcast" "$@" &
app_pid=$!
exec_status=0
while :; do
    # wait returns early when a trapped signal arrives.
    wait "$app_pid" && exec_status=0 || exec_status=$?
    kill -0 "$app_pid" 2>/dev/null || break
done
exit $exec_status
