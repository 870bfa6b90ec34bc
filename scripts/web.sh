#!/usr/bin/env bash
# Fetches the browser terminal's scripts (xterm.js and its fit addon) and the
# browser driver of the tests (playwright-core, which uses the system's
# Chromium and downloads no browser) with `npm ci`, checked against the
# hashes in web/package-lock.json, into the build folder; then puts the page
# and its files beside the program in bin/web/. Nothing of it enters the
# source tree. Skipped when the same lock file was installed before.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${TORVANEX_BUILD_DIR:-$root/build}"
npm_dir="$dir/npm"
page_dir="$dir/bin/web"

if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
  echo "Node.js 20 or later and npm are needed for the browser terminal's files" >&2
  exit 1
fi
mkdir -p "$npm_dir" "$page_dir"
stamp="$npm_dir/installed.lock"
if ! cmp -s "$root/web/package-lock.json" "$stamp" || [ ! -d "$npm_dir/node_modules" ]; then
  cp "$root/web/package.json" "$root/web/package-lock.json" "$npm_dir/"
  (cd "$npm_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$root/web/package-lock.json" "$stamp"
fi
cp "$npm_dir/node_modules/@xterm/xterm/lib/xterm.js" \
   "$npm_dir/node_modules/@xterm/xterm/css/xterm.css" \
   "$npm_dir/node_modules/@xterm/addon-fit/lib/addon-fit.js" \
   "$root/web/index.html" "$root/web/terminal.js" "$page_dir/"
