#!/usr/bin/env bash
# Configures and builds into a folder (default: build/); the build fetches
# the browser terminal's scripts itself. Extra arguments go to cmake;
# TORVANEX_TARGETS, when set, names the only targets to build;
# TORVANEX_WERROR=ON makes every warning an error (as .ci/run builds).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${TORVANEX_BUILD_DIR:-$root/build}"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$dir" -DTORVANEX_WERROR="${TORVANEX_WERROR:-OFF}" "$@" >/dev/null
targets=()
for t in ${TORVANEX_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
