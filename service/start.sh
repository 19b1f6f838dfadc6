#!/usr/bin/env bash
# Starts the local service and store in the background with all state in STATE_DIR and prints the
# environment the application needs, one NAME=value line each:
#   VELLUMCAST_SERVICE_HOST, VELLUMCAST_S3_HOST, VELLUMCAST_CA_CERTS
# Usage: start.sh STATE_DIR [--service-port N] [--store-port N] [--test-control]
# (defaults: service https://127.0.0.1:4443, store http://127.0.0.1:4569; port 0 picks a free one)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ $# -lt 1 || "$1" == -* ]]; then
  echo "usage: $0 STATE_DIR [--service-port N] [--store-port N] [--test-control]" >&2
  exit 2
fi
mkdir -p "$1"
state="$(cd "$1" && pwd)"
shift

if [[ -f "$state/service.pid" ]] && kill -0 "$(cat "$state/service.pid")" 2>/dev/null; then
  echo "start.sh: already running (pid $(cat "$state/service.pid")); stop it with stop.sh $state" >&2
  exit 1
fi

rm -f "$state/ready.json"
nohup node "$here/src/main.js" "$state" "$@" >"$state/ready.json" 2>>"$state/service.log" </dev/null &
pid=$!
echo "$pid" >"$state/service.pid"

# main.js prints one JSON line once both ports listen; then check that both really answer.
for _ in $(seq 1 600); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "start.sh: the service exited; last lines of $state/service.log:" >&2
    tail -n 20 "$state/service.log" >&2
    exit 1
  fi
  [[ -s "$state/ready.json" ]] && break
  sleep 0.1
done
if [[ ! -s "$state/ready.json" ]]; then
  echo "start.sh: the service did not start in time; see $state/service.log" >&2
  exit 1
fi
read -r service store < <(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8").split("\n")[0]);
  console.log(r.service, r.store);' "$state/ready.json")

curl -sf -o /dev/null --cacert "$state/ca.pem" "https://$service/api/v1/app_updates" \
  || { echo "start.sh: the service does not answer at https://$service" >&2; exit 1; }
curl -s -o /dev/null "http://$store/" \
  || { echo "start.sh: the store does not answer at http://$store" >&2; exit 1; }

cat >"$state/app.env" <<ENV
VELLUMCAST_SERVICE_HOST=$service
VELLUMCAST_S3_HOST=$store
VELLUMCAST_CA_CERTS=$state/ca.pem
ENV
cat "$state/app.env"
