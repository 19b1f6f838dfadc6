#!/usr/bin/env bash
# Which Debian packages does a build tree use that our package lists do not
# bring in? A package installed by hand makes a build pass on one machine and
# fail on a new one; the test command runs this on every tree it builds.
#   bash scripts/check-packages.sh BUILD_DIR [LIST_FILE...]
# LIST_FILE defaults to scripts/packages-*.txt. It collects the system files
# the build read (every header in Ninja's dependency log, the CMake package
# configs in CMakeCache.txt, the shared libraries the built programs load),
# finds the package owning each, and prints those that are neither listed nor
# pulled in by a listed package's dependencies. Exit status 1 when any is
# missing.
set -uo pipefail
build=${1:?usage: check-packages.sh BUILD_DIR [LIST_FILE...]}
shift
lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=("$(dirname "$0")"/packages-*.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Files from the system that the build read.
ninja -C "$build" -t deps 2>/dev/null | awk '/^    \/usr\//{print $1}' >"$work/files"
grep -E '_DIR:(PATH|INTERNAL)=/usr/' "$build/CMakeCache.txt" | sed 's/.*=//' | while read -r d; do
    ls "$d"/*.cmake 2>/dev/null | head -1; done >>"$work/files"
find "$build" -type f -perm -u+x -size +10k 2>/dev/null | head -200 | while read -r exe; do
    ldd "$exe" 2>/dev/null | awk '/=> \//{print $3}'; done >>"$work/files"
sort -u "$work/files" | xargs -r readlink -f | sort -u >"$work/real"
# Owning packages (dpkg knows paths as installed; /lib and /usr/lib are one on Debian 12).
xargs -r dpkg -S <"$work/real" 2>/dev/null | sed 's/:.*//; s/, /\n/g' | sed 's/:.*//' | sort -u >"$work/used"
sed 's|^/usr/lib/|/lib/|' "$work/real" | xargs -r dpkg -S 2>/dev/null | sed 's/: .*//; s/, /\n/g' | sed 's/:.*//' | sort -u >>"$work/used"
sort -u -o "$work/used" "$work/used"

# What the lists bring in, with their dependencies (as installed here).
cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u >"$work/listed"
xargs -r apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances <"$work/listed" 2>/dev/null |
    grep -v '^ ' | sed 's/:.*//' | sort -u >"$work/covered"
cat "$work/listed" >>"$work/covered"
sort -u -o "$work/covered" "$work/covered"

missing=$(comm -23 "$work/used" "$work/covered")
if [ -n "$missing" ]; then
    echo "Used by the build but not brought in by the package lists:"
    echo "$missing" | sed 's/^/  /'
    exit 1
fi
echo "Every package the build uses ($(wc -l <"$work/used")) is brought in by the lists."
