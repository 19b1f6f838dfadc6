#!/usr/bin/env bash
# Ends screen casts from outside the program, as a person who stops sharing a
# screen would.
#
#   tests/support/wayland/stop-sharing.sh [OUTPUT]
#
# With OUTPUT, ends the cast of that output; without, every cast of the
# portal. Prints the PipeWire node ids it ended; exits 1 when there was no
# such cast. Works from inside the session and from outside it (as root with
# VC_WAYLAND_ENV set).
#
# How: xdg-desktop-portal-wlr 0.7.0 has no way to stop sharing and never
# closes a portal session itself, so this destroys the cast's PipeWire node
# (pw-cli destroy), the part of a stop that a client sees at once: its
# pw_stream leaves the streaming state (to paused) and the node's global is
# removed from the registry of the remote the portal gave it. No
# org.freedesktop.portal.Session.Closed signal comes (desktops that have a stop
# button send one as well); the portal session stays open until the program
# closes it. The other ways were tried: disabling the output leaves the stream
# connected and silent (sway 1.7 keeps the output's wl_output), and closing
# the backend's session over D-Bus ends the stream only at the output's next
# change, without telling the frontend either.
#
# The cast of an output is told by its stream's size, which is why the
# session's outputs all have different sizes.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ "$(id -u)" = "${VC_WAYLAND_UID:-}" ] || exec "$here/run-in-session.sh" "$0" "$@"
output=${1:-}

size=""
if [ -n "$output" ]; then
    size=$(swaymsg -s "$SWAYSOCK" -t get_outputs -r | /usr/bin/python3 -c 'import json, sys
for o in json.load(sys.stdin):
    if o["name"] == sys.argv[1] and o.get("current_mode"):
        print("%dx%d" % (o["current_mode"]["width"], o["current_mode"]["height"]))' "$output")
    [ -n "$size" ] || { echo "stop-sharing: no output $output" >&2; exit 1; }
fi

# The portal backend's nodes: Video/Source nodes of xdg-desktop-portal-wlr.
casts() {
    pw-dump | /usr/bin/python3 -c 'import json, sys
for o in json.load(sys.stdin):
    info = o.get("info") or {}
    props = info.get("props") or {}
    if o.get("type") != "PipeWire:Interface:Node" or props.get("media.class") != "Video/Source" \
            or props.get("node.name") != "xdg-desktop-portal-wlr" or info.get("state") != "running":
        continue
    sizes = ["%dx%d" % (f["size"]["width"], f["size"]["height"])
             for f in (info.get("params") or {}).get("Format") or [] if "size" in f]
    if not sys.argv[1] or sys.argv[1] in sizes:
        print(o["id"])' "$size"
}

nodes=$(casts)
[ -n "$nodes" ] || { echo "stop-sharing: no cast${output:+ of $output} is running" >&2; exit 1; }
for node in $nodes; do
    pw-cli destroy "$node" >/dev/null || { echo "stop-sharing: pw-cli could not destroy node $node" >&2; exit 1; }
done
for _ in $(seq 1 100); do
    left=$(casts | grep -xF "$nodes") || break
    sleep 0.02
done
[ -z "${left:-}" ] || { echo "stop-sharing: node(s) $left still there" >&2; exit 1; }
echo $nodes
