#!/usr/bin/env bash
# Runs a command inside the Wayland test session that harness.sh started: as
# the session's uid, with the session's environment (the KEY=value lines of
# the file named by VC_WAYLAND_ENV) on top of the caller's. CTest runs as
# root; this is how a test executable reaches the session's compositor, bus,
# PipeWire and portal, which answer only their own user.
#
#   tests/support/wayland/run-in-session.sh COMMAND [ARGUMENT...]
#
# The X11 harness's DISPLAY is removed, so that a Wayland test cannot pass by
# falling back to the X server. When the current folder is not readable by the
# session's user, the command starts in the session's HOME. The exit status is
# the command's; when it fails, what the session's programs logged meanwhile
# follows its output.
set -uo pipefail

fail() { printf 'run-in-session: %s\n' "$*" >&2; exit 125; }

[ $# -gt 0 ] || fail "usage: run-in-session.sh COMMAND [ARGUMENT...]"
[ -n "${VC_WAYLAND_ENV:-}" ] ||
    fail "VC_WAYLAND_ENV is not set: no Wayland test session runs (start it with wayland_harness_start from tests/support/wayland/harness.sh, as scripts/test.sh does)"
[ -r "$VC_WAYLAND_ENV" ] || fail "the Wayland test session is gone: $VC_WAYLAND_ENV does not exist"

session_env=()
declare -A value
while IFS= read -r line; do
    case $line in
        [A-Za-z_]*=*) session_env+=("$line"); value[${line%%=*}]=${line#*=} ;;
    esac
done <"$VC_WAYLAND_ENV"

# Every process of the session must still run, or the test would fail later
# with a far less clear message.
while read -r name pid; do
    kill -0 "$pid" 2>/dev/null || fail "the Wayland test session is gone: its $name (pid $pid) is not running (logs in ${value[VC_WAYLAND_DIR]}/logs)"
done <"${value[VC_WAYLAND_PIDS]}"
[ -S "${value[XDG_RUNTIME_DIR]}/${value[WAYLAND_DISPLAY]}" ] ||
    fail "the Wayland test session is gone: no compositor socket ${value[XDG_RUNTIME_DIR]}/${value[WAYLAND_DISPLAY]}"

uid=${value[VC_WAYLAND_UID]}
as_user=()
[ "$(id -u)" = "$uid" ] || as_user=(setpriv "--reuid=$uid" "--regid=$uid" --clear-groups --)
# What the session's programs log while the command runs; printed when it
# fails, since the session (and its logs) may be gone by the time anyone looks.
logs="${value[VC_WAYLAND_DIR]}/logs"
declare -A lines_before
for log in "$logs"/*.log; do
    [ -f "$log" ] && lines_before[$log]=$(wc -l <"$log")
done

"${as_user[@]}" env -u DISPLAY -u XAUTHORITY -u VC_PULSE_SERVER_EMPTY "${session_env[@]}" \
    bash -c '[ -r . ] && [ -x . ] || cd "$HOME"; exec "$@"' run-in-session "$@"
status=$?
if [ $status -ne 0 ]; then
    for log in "$logs"/*.log; do
        [ -f "$log" ] || continue
        new=$(tail -n +"$(( ${lines_before[$log]:-0} + 1 ))" "$log" | tail -n 40)
        [ -n "$new" ] && printf '\n== %s while the command ran (last 40 lines)\n%s\n' "${log##*/}" "$new" >&2
    done
fi
exit $status
