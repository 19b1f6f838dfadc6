#!/usr/bin/env bash
# Pictures of every screen, dialog and banner of the main window, taken on a
# virtual X server with the real parts the tests use (tests/support/harness.sh):
#
#   bash scripts/screenshots.sh [OUTPUT_FOLDER]
#
# writes OUTPUT_FOLDER/1x/*.png (780x550) and OUTPUT_FOLDER/2x/*.png (the same
# at QT_SCALE_FACTOR=2). The default folder is build/screenshots.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$(realpath -m "${1:-build/screenshots}")

bash scripts/build.sh build >/dev/null || exit 1
cmake --build build -j2 --target scene_screenshots >/dev/null || exit 1

# shellcheck source=../tests/support/harness.sh
source tests/support/harness.sh
harness_start >/dev/null || exit 1
trap harness_stop EXIT

status=0
rm -rf "$out/1x" "$out/2x"
build/tests/ui/scene_screenshots "$out/1x" 2>&1 | grep -E '\.png$|warning|cannot' || true
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
QT_SCALE_FACTOR=2 build/tests/ui/scene_screenshots "$out/2x" 2>&1 | grep -E '\.png$|warning|cannot' || true
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
echo "Screenshots in $out/1x and $out/2x"
exit $status
