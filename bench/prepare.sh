#!/usr/bin/env bash
# What every benchmark script does first, sourced from bench/*.sh:
#   source "$(dirname "$0")/prepare.sh"; bench_prepare [--quiet]
# installs the listed packages, builds (or reuses) the normal build tree in
# build/, starts the test harness (tests/support/harness.sh: X server with two
# monitors, PulseAudio, the local service) and stops it when the script ends.
# After it the working directory is the source root, in $root.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1

bench_prepare() {
    local quiet=0
    [ "${1:-}" = --quiet ] && quiet=1
    if [ $quiet = 1 ]; then
        bash scripts/install-deps.sh test >/dev/null || return 1
        bash scripts/build.sh build >/dev/null || return 1
    else
        bash scripts/install-deps.sh test || return 1
        bash scripts/build.sh build || return 1
    fi
    # shellcheck source=../tests/support/harness.sh
    source tests/support/harness.sh
    if [ $quiet = 1 ]; then
        harness_start >/dev/null 2>&1 || return 1
    else
        harness_start || return 1
    fi
    trap harness_stop EXIT
}
