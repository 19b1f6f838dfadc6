#!/usr/bin/env bash
# Installs what the application needs, builds it and starts it. Without a
# display it runs under a virtual X server and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh app
bash scripts/build.sh build

if [ -z "${DISPLAY:-}" ]; then
    source tests/support/harness.sh
    HARNESS_DIR=$(mktemp -d /tmp/vellumcast-run.XXXXXX)
    harness_start_x
    trap harness_stop EXIT
    echo "No display found: Vellumcast runs under a virtual X server on $DISPLAY."
    echo "Look at it with: DISPLAY=$DISPLAY import -window root shot.png"
fi
exec_status=0
"$root/build/bin/app/vellumcast" "$@" || exec_status=$?
exit $exec_status
