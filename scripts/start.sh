#!/usr/bin/env bash
# Installs what is missing, builds, and runs the host on 127.0.0.1:2323.
# Arguments go to `torvanex serve` (for example --config torvanex.toml).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TORVANEX_BUILD_DIR="${TORVANEX_BUILD_DIR:-$root/build}"
# Only what it runs: the program (its browser page with it) and the module,
# no test programs.
TORVANEX_TARGETS="torvanex telecon" bash "$root/scripts/build.sh"
exec "$TORVANEX_BUILD_DIR/bin/torvanex" serve "$@"
