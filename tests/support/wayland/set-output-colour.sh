#!/usr/bin/env bash
# Changes what an output of the Wayland test session shows, as a slide change
# would: the output becomes one solid colour.
#
#   tests/support/wayland/set-output-colour.sh OUTPUT '#RRGGBB'
#
# Works from inside the session (run-in-session.sh) and from outside it (as
# root with VC_WAYLAND_ENV set). sway restarts its background program for the
# change, so a frame or two may show sway's grey (#3f3f3f) before the new
# colour: wait for the colour rather than taking the next frame.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ "$(id -u)" = "${VC_WAYLAND_UID:-}" ] || exec "$here/run-in-session.sh" "$0" "$@"
[ $# -eq 2 ] && [[ $2 =~ ^#[0-9a-fA-F]{6}$ ]] || {
    echo "usage: set-output-colour.sh OUTPUT '#RRGGBB'" >&2
    exit 2
}
# sway accepts settings for outputs it does not have; a typo must not pass.
swaymsg -s "$SWAYSOCK" -t get_outputs -r | grep -q "\"name\": \"$1\"" || {
    echo "set-output-colour: the session has no output $1" >&2
    exit 1
}
swaymsg -q -s "$SWAYSOCK" output "$1" bg "$2" solid_color || {
    echo "set-output-colour: sway refused the colour for output $1" >&2
    exit 1
}
