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

# For the tests only: promtool checks the metrics page (installed without
# its recommended node exporter, a daemon the tests do not want); ansilove
# draws what a CP437 terminal showed into a picture.
test_packages=(prometheus ansilove)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
missing_tests=()
for p in "${test_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing_tests+=("$p")
done
# The browser terminal's files come through npm. A Node.js from elsewhere
# (20 or later, which the browser test's driver wants) is kept; without any,
# Debian's own is installed.
command -v npm >/dev/null && command -v node >/dev/null || missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && [ ${#missing_tests[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "missing packages: ${missing[*]} ${missing_tests[*]}" >&2
    echo "run as root, or install them with: apt-get install ${missing[*]} ${missing_tests[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "installing: ${missing[*]} ${missing_tests[*]}"
export DEBIAN_FRONTEND=noninteractive
# Refreshes the package lists once, when an install fails.
updated=0
install() {
  $sudo apt-get install -y -q "$@" </dev/null && return 0
  [ $updated = 1 ] || $sudo apt-get update -q </dev/null
  updated=1
  $sudo apt-get install -y -q "$@" </dev/null
}
[ ${#missing[@]} -eq 0 ] || install "${missing[@]}"
[ ${#missing_tests[@]} -eq 0 ] || install --no-install-recommends "${missing_tests[@]}"
