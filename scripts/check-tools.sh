#!/usr/bin/env bash
# Checks, before anything is built or started, that the programs the scripts
# and tests call and the QML modules the scenes import are on this machine,
# and names the Debian package for each one that is not. These are invisible
# to a build tree (scripts/check-packages.sh sees only what the compiler and
# the linker read), so a missing one would otherwise fail deep inside a test.
#   bash scripts/check-tools.sh app|test
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-app}

# program package: what the run command needs (the local service and, with
# no display, a virtual X server with two monitors).
app_programs="
node nodejs
npm npm
openssl openssl
curl curl
Xvfb xvfb
xrandr x11-xserver-utils
xdpyinfo x11-utils
rsvg-convert librsvg2-bin
"
# What the test command and the harness call on top of that.
test_programs="
xdotool xdotool
pulseaudio pulseaudio
pactl pulseaudio-utils
pacat pulseaudio-utils
parec pulseaudio-utils
sox sox
ffmpeg ffmpeg
display imagemagick
import imagemagick
convert-im6.q16 imagemagick-6.q16
aws awscli
rclone rclone
setsid util-linux
xprop x11-utils
xmessage x11-utils
identify imagemagick
lintian lintian
desktop-file-validate desktop-file-utils
appstreamcli appstream
dpkg-shlibdeps dpkg-dev
paplay pulseaudio-utils
feh feh
espeak-ng espeak-ng
chromium chromium
sway sway
swaymsg sway
swaybg swaybg
dbus-daemon dbus-daemon
dbus-send dbus-bin
setpriv util-linux
flock util-linux
pipewire pipewire-bin
pw-cli pipewire-bin
pw-dump pipewire-bin
wireplumber wireplumber
pipewire-pulse pipewire-pulse
/usr/libexec/xdg-desktop-portal xdg-desktop-portal
/usr/libexec/xdg-permission-store xdg-desktop-portal
gst-launch-1.0 gstreamer1.0-tools
/usr/bin/python3 python3
wtype wtype
/usr/lib/wlroots/virtual-pointer libwlroots-examples
meson meson
patch patch
dpkg-source dpkg-dev
psql postgresql-client-15
/usr/lib/postgresql/15/bin/initdb postgresql-15
runuser util-linux
ceph-mon ceph-mon
ceph-osd ceph-osd
ceph ceph-common
radosgw radosgw
radosgw-admin radosgw
nginx nginx
"

missing=()
check_programs() {
    local program package
    while read -r program package; do
        [ -n "$program" ] || continue
        command -v "$program" >/dev/null 2>&1 || missing+=("program '$program' (Debian package $package)")
    done <<<"$1"
}

# QtQuick 2 and its parts are packaged with the major version in the name
# (qml-module-qtquick2, qml-module-qtquick-controls2); other modules are not.
qml_package() {
    local module=$1 major=$2 name
    name="qml-module-$(echo "$module" | tr 'A-Z.' 'a-z-')"
    case "$module" in QtQuick | QtQuick.*) [ "$major" -ge 2 ] && name="$name$major" ;; esac
    echo "$name"
}

check_qml_imports() {
    local qml_dir
    qml_dir=$(qmake -query QT_INSTALL_QML 2>/dev/null || true)
    [ -n "$qml_dir" ] || qml_dir=/usr/lib/x86_64-linux-gnu/qt5/qml
    local module version path
    # Module imports only: quoted imports are our own folders, and
    # "import X as Y" keeps its version in the second word.
    while read -r module version; do
        # The engine looks for the folder with the major version first
        # (QtQuick/Controls.2), then without it (QtQuick/Layouts).
        path="$qml_dir/$(echo "$module" | tr . /)"
        [ -f "$path.${version%%.*}/qmldir" ] || [ -f "$path/qmldir" ] && continue
        missing+=("QML module $module $version (Debian package $(qml_package "$module" "${version%%.*}"))")
    done < <(grep -rhoE '^\s*import\s+[A-Za-z][A-Za-z0-9.]*\s+[0-9]+(\.[0-9]+)?' "$root/ui" 2>/dev/null |
        awk '{print $2, $3}' | sort -u)
}

check_programs "$app_programs"
[ "$what" = test ] && check_programs "$test_programs"
check_qml_imports

if [ ${#missing[@]} -gt 0 ]; then
    echo "Missing on this machine (add the package to scripts/packages-$what.txt, or install it):" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
exit 0
