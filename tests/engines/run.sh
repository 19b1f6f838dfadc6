#!/usr/bin/env bash
# The engines job: starts the stack of tests/engines/stack.sh (PostgreSQL,
# Ceph RADOS Gateway, two service instances behind nginx) and runs against
# it, in this order:
#   1. the data-access tests on PostgreSQL (service/test/data.test.js),
#   2. the program's upload (tst_engineupload, built in BUILD_DIR): a
#      recording, the same again (only its marker is sent), a live stream,
#      and an upload during which one instance is killed; the killed
#      instance is started again afterwards,
#   3. logins, tokens and lock-outs across the instances, logs, the move from
#      an embedded state directory, and the watch page of step 2's upload in
#      Chromium (engines.test.js).
# Then it prints the start-up times and the memory of every process.
#   bash tests/engines/run.sh [BUILD_DIR]      (default: build)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cd "$root"

# shellcheck source=stack.sh
source tests/engines/stack.sh
job_start=$(stack_now)
trap stack_stop EXIT
if ! stack_start; then
    echo "The engines stack did not start; logs:"
    tail -n 20 "$STACK_DIR"/*/*.log "$STACK_DIR"/ceph/log/*.log 2>/dev/null
    exit 1
fi

failed=0
step() { echo "== engines: $*"; }

step "data-access tests on PostgreSQL"
psql "$STACK_DATABASE_URL" -qc 'CREATE DATABASE vellumcast_data_test' || failed=1
(cd service && VC_TEST_DATABASE_URL="${STACK_DATABASE_URL%/*}/vellumcast_data_test" node --test test/data.test.js) || failed=1

step "the program's upload through two instances"
upload_start=$(stack_now)
VELLUMCAST_SERVICE_HOST=$STACK_ADDRESS VELLUMCAST_CA_CERTS=$STACK_CA VELLUMCAST_S3_HOST=$STACK_BUCKET_ADDRESS \
    VC_ENGINE_INSTANCES=$STACK_INSTANCES VC_ENGINE_VICTIM_PID=${STACK_PIDS%% *} VC_ENGINE_RESULT=$STACK_DIR/upload-id \
    ctest --test-dir "$build" -L engines -V --timeout 600 >"$STACK_DIR/upload-test.log" 2>&1 \
    || { failed=1; grep -v '^[0-9]*: QDEBUG' "$STACK_DIR/upload-test.log" | tail -n 150; }
grep -E '^[0-9]*: (PASS|FAIL|SKIP|Totals)|tests passed|tests failed' "$STACK_DIR/upload-test.log"
upload_seconds=$(stack_since "$upload_start")
stack_restart_instance 1 || failed=1

step "instances, logs, migration and the watch page"
(cd service && VC_ENGINE_RESULT=$STACK_DIR/upload-id node --test "$root/tests/engines/engines.test.js") || failed=1

step "figures"
echo "start-up: $STACK_TIMES"
echo "upload test (recording, stream, interrupted upload): $upload_seconds s"
grep -o 'upload of [0-9]* bytes took [0-9]* ms' "$STACK_DIR/upload-test.log" | sed 's/^/recording: /'
# Resident memory of a process and its children, in MB (shared pages count in each).
tree_mb() {
    { ps -o rss= -p "$1"; ps -o rss= --ppid "$1"; } 2>/dev/null | awk '{s += $1} END {print int(s / 1024)}'
}
echo "memory: postgres (server and its backends) $(tree_mb "$(head -n 1 "$STACK_DIR/postgres/data/postmaster.pid")") MB resident"
for name in mon.a osd.0 client.rgw.vc; do
    echo "memory: ceph $name $(tree_mb "$(cat "$STACK_DIR/ceph/run/$name.pid")") MB resident"
done
echo "memory: nginx (master and worker) $(tree_mb "$(cat "$STACK_DIR/nginx/nginx.pid")") MB resident"
for pid in $STACK_PIDS; do
    echo "memory: service instance (pid $pid) $(awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$pid/status" 2>/dev/null) MB resident"
done
echo "whole engines job: $(stack_since "$job_start") s"
exit $failed
