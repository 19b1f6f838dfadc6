#!/usr/bin/env bash
# Runs every test on this machine: installs what the tests need, builds the
# normal and the sanitizer (ASan + UBSan) trees, starts the real parts the
# tests use (tests/support/harness.sh, and the headless Wayland session of
# tests/support/wayland/harness.sh) and runs CTest in both trees.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh test || exit 1
bash scripts/check-tools.sh test || exit 1
bash scripts/build.sh build || exit 1
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVELLUMCAST_SANITIZE=ON || exit 1
# A package installed by hand must not make this pass where a new machine
# fails: every package the trees used has to come from the lists.
for tree in build build-asan; do
    bash scripts/check-packages.sh "$tree" || { echo "The $tree tree uses packages that scripts/packages-*.txt do not bring in."; exit 1; }
done

# shellcheck source=../tests/support/harness.sh
source tests/support/harness.sh
# shellcheck source=../tests/support/wayland/harness.sh
source tests/support/wayland/harness.sh
harness_start || exit 1
trap 'wayland_harness_stop; harness_stop' EXIT
# The Wayland tests (label "wayland") run in this session through
# tests/support/wayland/run-in-session.sh; without it they could not run, so
# a session that does not come up fails the whole command.
wayland_harness_start || { echo "The Wayland test session did not start (see above)."; exit 1; }

# Qt keeps some allocations until exit; leaks are not what this run looks for.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# A test that skipped a case fails the run: under the harness every real part
# is there, so a skip means something was not tested.
run_ctest() {
    local log
    log=$(mktemp)
    ctest "$@" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    if grep -q 'Skipped' "$log"; then
        echo "Some tests skipped cases (see above); under the harness nothing may be skipped."
        status=1
    fi
    rm -f "$log"
    return "$status"
}

echo "== tests with sanitizers (build-asan)"
run_ctest --test-dir build-asan --output-on-failure -j2 --timeout 600 --label-exclude 'node|package|engines'
asan=$?
echo "== tests (build)"
run_ctest --test-dir build --output-on-failure -j2 --timeout 600 --label-exclude engines
plain=$?
# The service on PostgreSQL and Ceph's S3 gateway, two instances behind
# nginx: a stack of its own (tests/engines/run.sh).
echo "== engines (build)"
bash tests/engines/run.sh build
engines=$?
[ $asan -eq 0 ] || echo "The sanitizer run failed (see above)."
[ $engines -eq 0 ] || echo "The engines job failed (see above)."
[ $asan -eq 0 ] && [ $plain -eq 0 ] && [ $engines -eq 0 ]
