#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
# TORVANEX_SANITIZE=1 builds into build-asan/ with AddressSanitizer and
# UndefinedBehaviorSanitizer instead; any report fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${TORVANEX_SANITIZE:-0}" = 1 ]; then
  export TORVANEX_BUILD_DIR="${TORVANEX_BUILD_DIR:-$root/build-asan}"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  bash "$root/scripts/build.sh" -DTORVANEX_SANITIZE=ON
else
  export TORVANEX_BUILD_DIR="${TORVANEX_BUILD_DIR:-$root/build}"
  bash "$root/scripts/build.sh"
fi
cd "$TORVANEX_BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" --timeout 300
