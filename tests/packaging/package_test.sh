#!/usr/bin/env bash
# The Debian package as a person gets it: built by CPack from the build tree,
# checked by lintian, desktop-file-validate and appstreamcli, unpacked into a
# temporary root and started from there on the harness's X server with a
# temporary HOME. Then a second start (it must raise the first window and
# end), and a start after the first was killed (its stale socket must not
# block it).
#   package_test.sh BUILD_DIR     (under tests/support/harness.sh)
set -uo pipefail
build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
work=$(mktemp -d /tmp/vellumcast-package.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }

[ -n "${DISPLAY:-}" ] || { echo "FAIL: no DISPLAY: run under tests/support/harness.sh"; exit 1; }

# Build and check the package.
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; exit 1; }
deb=$(ls "$work"/package/vellumcast_*.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ */  depends: /'
if lintian --fail-on error --suppress-tags no-manual-page "$deb" >"$work/lintian.log" 2>&1; then
    pass "lintian reports no error"
else
    cat "$work/lintian.log"; fail "lintian"
fi
root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop=$root/usr/share/applications/app.vellumcast.Vellumcast.desktop
desktop-file-validate "$desktop" && pass "desktop entry is valid" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/app.vellumcast.Vellumcast.metainfo.xml" >"$work/appstream.log" 2>&1 \
    && pass "AppStream metadata is valid" || { cat "$work/appstream.log"; fail "appstreamcli validate"; }
for size in 16 24 32 48 64 128 256 512; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/app.vellumcast.Vellumcast.png
    [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x${size}" ] || fail "icon ${size}x${size} missing or of the wrong size"
done
grep -q '^StartupWMClass=Vellumcast$' "$desktop" || fail "StartupWMClass"

# Start the unpacked program with a temporary HOME.
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
program=$root/usr/bin/vellumcast

# The visible window of a process, once it shows (30 s at most).
window_of() {
    local pid=$1 i wid
    for i in $(seq 1 150); do
        wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
        [ -n "$wid" ] && { echo "$wid"; return 0; }
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}
start_first() {
    "$program" >"$work/$1.log" 2>&1 &
    pids+=($!)
    first=$!
}

start_first first
if wid=$(window_of "$first"); then
    pass "the installed program shows its window"
    [ "$(xprop -id "$wid" WM_CLASS)" = 'WM_CLASS(STRING) = "vellumcast", "Vellumcast"' ] \
        || fail "WM_CLASS does not match StartupWMClass: $(xprop -id "$wid" WM_CLASS)"
else
    cat "$work/first.log"; fail "no window"; exit 1
fi
data=$HOME/.local/share/Vellumcast/Vellumcast
[ -d "$data/Presentations" ] && [ -d "$data/Logs" ] && pass "recordings and logs go to the user's data folder" \
    || fail "no Presentations/Logs in $data: $(grep 'main: ' "$work/first.log" | grep ' in ')"
[ ! -e "$root/Presentations" ] && [ ! -e "$root/usr/Presentations" ] || fail "the program wrote into the tree it was installed in"

# A second start while the first runs: the first window comes to the front
# (it gets the input focus from another client's window), the second ends
# with 0 and shows no window of its own.
xmessage -geometry 300x100+50+50 "another application" &
other_pid=$!
pids+=($other_pid)
other=$(window_of "$other_pid") && xdotool windowfocus "$other"
for i in $(seq 1 50); do [ "$(xdotool getwindowfocus 2>/dev/null)" = "$other" ] && break; sleep 0.1; done
[ "$(xdotool getwindowfocus 2>/dev/null)" = "$other" ] || fail "could not focus another window first"
second_output=$(timeout 60 "$program" 2>&1)
second_status=$?
[ $second_status -eq 0 ] || fail "the second start ended with $second_status"
echo "$second_output" | grep -q "already running" && pass "the second start says the first one runs" \
    || fail "the second start printed: $(echo "$second_output" | tail -n 3)"
raised=0
for i in $(seq 1 50); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$wid" ] && { raised=1; break; }
    sleep 0.1
done
[ $raised -eq 1 ] && pass "the first window was raised" || fail "the first window did not come to the front"
[ "$(xdotool search --onlyvisible --class Vellumcast | wc -l)" -eq 1 ] || fail "a second window appeared"
kill "$other_pid" 2>/dev/null

# A crash leaves the socket behind; the next start still works.
kill -9 "$first"
wait "$first" 2>/dev/null
start_first after-crash
if window_of "$first" >/dev/null; then
    pass "a start after kill -9 of the first works"
else
    cat "$work/after-crash.log"; fail "no window after the crash of the first instance"
fi
kill -TERM "$first" 2>/dev/null
for i in $(seq 1 150); do kill -0 "$first" 2>/dev/null || break; sleep 0.2; done
kill -0 "$first" 2>/dev/null && fail "the program did not end after SIGTERM"

echo "$failures failed"
[ $failures -eq 0 ]
