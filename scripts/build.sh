#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [DIR [extra cmake args...]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
# Tests are built unless the caller says otherwise: the choice stays in the
# tree's cache, so it is given every time.
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMCAST_TESTS=ON "$@" >/dev/null
cmake --build "$root/$dir" -j"$(nproc)"
