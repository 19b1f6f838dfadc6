#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages-app.txt (and, with
# "test", scripts/packages-test.txt) that are not installed yet.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages-app.txt")
[ "${1:-app}" = test ] && lists+=("$here/packages-test.txt")

missing=()
for pkg in $(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \n' '\n' | sort -u); do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The local service (Node.js, locked npm dependencies) is the default backend
# of the run command and a real part of the tests.
$sudo bash "$here/../service/install.sh"
