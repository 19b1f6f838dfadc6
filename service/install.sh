#!/usr/bin/env bash
# Installs what the local service needs on a Debian machine (run as root): Node.js and npm from
# Debian when missing, the tools that build better-sqlite3 when no prebuilt binary fits, and the
# locked npm dependencies. Safe to run again: npm ci runs only when the lockfile changed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

missing=()
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
command -v openssl >/dev/null 2>&1 || missing+=(openssl)
command -v curl >/dev/null 2>&1 || missing+=(curl)
command -v make >/dev/null 2>&1 || missing+=(make)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
if ((${#missing[@]})); then
  echo "install.sh: installing ${missing[*]} from Debian" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

major="$(node -p 'process.versions.node.split(".")[0]')"
if ((major < 20)); then
  echo "install.sh: warning: Node.js $(node --version) found; the service is made for Node.js 20" >&2
fi

# Building better-sqlite3 from source needs the Node.js headers; use the installed ones rather
# than a download.
# Debian's Node.js keeps them in libnode-dev.
if [[ ! -f /usr/include/node/node.h && ! -f /usr/local/include/node/node.h ]]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libnode-dev >/dev/null 2>&1 \
    || echo "install.sh: warning: no Node.js headers found; building better-sqlite3 may fail" >&2
fi
if [[ -z "${npm_config_nodedir:-}" ]]; then
  for dir in /usr /usr/local; do
    if [[ -f "$dir/include/node/node.h" ]]; then export npm_config_nodedir="$dir"; break; fi
  done
fi

cd "$here"
stamp="node_modules/.vellumcast-lock.sha256"
want="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] && node -e "require('better-sqlite3')" 2>/dev/null; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
node -e "new (require('better-sqlite3'))(':memory:').close()"
echo "$want" > "$stamp"
