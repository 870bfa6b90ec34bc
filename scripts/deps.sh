#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and the telnet
# client the README's first connection uses, skipping those already there.
# Package lists are refreshed only when an install fails.
set -euo pipefail

packages=(g++ cmake make pkg-config libasio-dev libtelnet-dev libsodium-dev
          libtomlplusplus-dev libsqlite3-dev libgtest-dev libgmock-dev
          libbenchmark-dev libvterm-dev libutf8proc-dev clang libclang-rt-14-dev
          libssh-dev libssl-dev openssh-client sshpass chromium dpkg-dev
          telnet)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The browser terminal's files come through npm. A Node.js from elsewhere
# (20 or later, which the browser test's driver wants) is kept; without any,
# Debian's own is installed.
command -v npm >/dev/null && command -v node >/dev/null || missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "missing packages: ${missing[*]}" >&2
    echo "run as root, or install them with: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y -q "${missing[@]}" </dev/null; then
  $sudo apt-get update -q </dev/null
  $sudo apt-get install -y -q "${missing[@]}" </dev/null
fi
