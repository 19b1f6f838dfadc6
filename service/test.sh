#!/usr/bin/env bash
# Installs the service's dependencies and runs its tests against real running instances.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/install.sh"
cd "$here"
exec node --test --test-concurrency=2 test/
