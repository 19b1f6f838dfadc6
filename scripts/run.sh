#!/usr/bin/env bash
# Installs what the application needs, builds it and starts it. Without a
# display it runs under a virtual X server and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh app
bash scripts/check-tools.sh app
bash scripts/build.sh build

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
exec_status=0
"$root/build/bin/app/vellumcast" "$@" || exec_status=$?
exit $exec_status
