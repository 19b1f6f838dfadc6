#!/usr/bin/env bash
# Builds the screen-cast portal backend the Wayland test session runs: Debian's
# own source of xdg-desktop-portal-wlr, at the version installed here, with
# xdpw-shm-buffers.patch applied (see the patch's top for why).
#
#   bash tests/support/wayland/build-portal-backend.sh [CACHE_DIR]
#
# CACHE_DIR defaults to build-wayland/xdpw in the checkout. Prints the path of
# the built program on standard output. A second run with the same package
# version and the same patch only checks a stamp and returns at once.
#
# The source comes through apt with a private sources folder, package lists
# and cache inside CACHE_DIR: the machine's own apt configuration, lists and
# locks are left alone, and nothing is installed. VC_DEBIAN_MIRROR overrides
# the archive (default http://deb.debian.org/debian).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
cache=${1:-$root/build-wayland/xdpw}
patch_file="$here/xdpw-shm-buffers.patch"
mirror=${VC_DEBIAN_MIRROR:-http://deb.debian.org/debian}
program="$cache/build/xdg-desktop-portal-wlr"

fail() { printf 'build-portal-backend: %s\n' "$*" >&2; exit 1; }

# The source must match the installed package: its portal description
# (/usr/share/xdg-desktop-portal/portals/wlr.portal) is what the portal
# frontend reads to find the backend we replace.
version=$(dpkg-query -W -f='${Version}' xdg-desktop-portal-wlr 2>/dev/null) ||
    fail "xdg-desktop-portal-wlr is not installed (bash scripts/install-deps.sh test)"
[ -n "$version" ] || fail "xdg-desktop-portal-wlr is not installed (bash scripts/install-deps.sh test)"
stamp_want="xdg-desktop-portal-wlr $version patch $(sha256sum <"$patch_file" | cut -d' ' -f1) script $(sha256sum <"${BASH_SOURCE[0]}" | cut -d' ' -f1)"

mkdir -p "$cache"
# Two test runs of one checkout must not build into the same folder at once.
exec 9>"$cache/.lock"
flock 9

if [ -x "$program" ] && [ "$(cat "$cache/stamp" 2>/dev/null)" = "$stamp_want" ]; then
    echo "$program"
    exit 0
fi
rm -f "$cache/stamp"
log="$cache/build.log"
: >"$log"
run() { "$@" >>"$log" 2>&1 || fail "'$*' failed; the last lines of $log:
$(tail -n 20 "$log")"; }

apt_dir="$cache/apt"
source_dir="$cache/source"
dsc="$source_dir/xdg-desktop-portal-wlr_${version#*:}.dsc"
if [ ! -f "$dsc" ]; then
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$source_dir"
    cat >"$apt_dir/sources.list.d/bookworm-source.sources" <<SOURCES
Types: deb-src
URIs: $mirror
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt_options=(
        -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
        -o Dir::Etc::SourceList=/dev/null
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
        # Root downloads into our own folders; apt's _apt user cannot write there.
        -o APT::Sandbox::User=root
    )
    run apt-get -q "${apt_options[@]}" update
    (cd "$source_dir" && apt-get -q "${apt_options[@]}" source --download-only "xdg-desktop-portal-wlr=$version" >>"$log" 2>&1) ||
        fail "apt could not fetch the source of xdg-desktop-portal-wlr $version; the last lines of $log:
$(tail -n 20 "$log")"
    [ -f "$dsc" ] || fail "apt did not fetch $dsc (see $log)"
fi

# A fresh tree every time the stamp is stale, so that a changed patch never
# lands on top of the old one.
tree="$cache/tree"
rm -rf "$tree" "$cache/build"
run dpkg-source -x "$dsc" "$tree"
(cd "$tree" && patch -p1 --no-backup-if-mismatch -i "$patch_file" >>"$log" 2>&1) ||
    fail "$(basename "$patch_file") does not apply to xdg-desktop-portal-wlr $version:
$(grep -E 'FAILED|malformed|can.t find' "$log" | head -n 10)"
run meson setup "$cache/build" "$tree" --buildtype=debugoptimized -Dman-pages=disabled -Dsystemd=disabled
run ninja -C "$cache/build" -j2
[ -x "$program" ] || fail "the build made no $program"
echo "$stamp_want" >"$cache/stamp"
echo "$program"
