#!/usr/bin/env bash
# Makes the README's "A talk, step by step" pictures from the screenshots the
# end-to-end test (tests/e2e) leaves in a build tree:
#
#   bash scripts/readme-pictures.sh [BUILD_DIR]
#
# after `ctest --test-dir BUILD_DIR -R 'tst_talk|watch_page'` under the harness.
# Writes docs/talk-*.png, 640 pixels wide.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
artifacts="$(realpath -m "${1:-$root/build}")/tests/e2e/artifacts"

# picture name, then the screenshots to take it from, the first one found
pictures="
talk-1-main-window *-main-window-window.png
talk-2-recording *-recording-slides-window.png *-recording-window.png
talk-3-editor *-editor-trimmed-window.png *-editor-window.png
talk-4-uploading *-list-uploading-window.png *-list-uploaded-window.png
talk-5-watch-page watch-page.png
"
status=0
while read -r name patterns; do
    [ -n "$name" ] || continue
    source=""
    for pattern in $patterns; do
        # shellcheck disable=SC2086
        source=$(ls $artifacts/$pattern 2>/dev/null | head -n 1) && [ -n "$source" ] && break
    done
    if [ -z "$source" ]; then
        echo "No screenshot for $name in $artifacts" >&2
        status=1
        continue
    fi
    convert-im6.q16 "$source" -resize '640x>' -strip "$root/docs/$name.png"
    echo "docs/$name.png from $(basename "$source")"
done <<<"$pictures"
exit $status
