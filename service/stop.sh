#!/usr/bin/env bash
# Stops the service and store started by start.sh STATE_DIR.
set -uo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: $0 STATE_DIR" >&2
  exit 2
fi
state="$1"

stop_pid() {
  local pid="$1"
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}

# The service stops its s3rver child itself; the child's pid is checked afterwards in case the
# service was killed without cleaning up.
for name in service s3rver; do
  if [[ -f "$state/$name.pid" ]]; then
    stop_pid "$(cat "$state/$name.pid")"
    rm -f "$state/$name.pid"
  fi
done
