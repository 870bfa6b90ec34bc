#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR (default build-deb, configured for
# the /usr prefix) and checks it: the files a sysop's machine needs where
# the service expects them, the configuration kept as a conffile, the
# libraries it depends on named, and the program unpacked from it starting
# on its own files and listening.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build-deb}

fail() {
  echo "check_deb: $*" >&2
  exit 1
}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTORVANEX_WERROR="${TORVANEX_WERROR:-OFF}" \
  -DTORVANEX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target torvanex telecon >/dev/null
rm -f "$build"/torvanex_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || fail "cpack failed: $(cat "$build/cpack.log")"
deb=$(ls "$build"/torvanex_*.deb)

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/torvanex ./usr/lib/torvanex/telecon.so ./usr/share/torvanex/ZEMTOK.MDF \
  ./etc/torvanex/torvanex.toml ./usr/lib/systemd/system/torvanex.service \
  ./usr/lib/sysusers.d/torvanex.conf ./usr/share/doc/torvanex/sysop.md; do
  grep -qx -- "$f" <<<"$contents" || fail "$deb lacks $f"
done
grep -q '^\./usr/lib/torvanex/libtorvanex_core\.so' <<<"$contents" ||
  fail "$deb lacks the core library"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsodium libsqlite3 libtelnet libssh; do
  grep -q "$lib" <<<"$depends" || fail "the package does not depend on $lib: $depends"
done

work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
server=
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/torvanex/torvanex.toml "$work/control/conffiles" ||
  fail "the configuration is not a conffile"
grep -q '^ExecStart=/usr/bin/torvanex serve --config /etc/torvanex/torvanex.toml$' \
  <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/torvanex.service) ||
  fail "the unit does not start the installed program with the installed configuration"

# The unpacked program finds its module and message source beside its bin/
# folder; only the configuration and the data folder are put elsewhere.
dpkg-deb -x "$deb" "$work/root"
mkdir -m 0700 "$work/data"
cat >"$work/torvanex.toml" <<EOF
[server]
listen = "127.0.0.1"
port = 0
lines = 4
data_dir = "$work/data"
EOF
"$work/root/usr/bin/torvanex" serve --config "$work/torvanex.toml" >"$work/log" 2>&1 </dev/null &
server=$!
for _ in $(seq 100); do
  grep -q "listening on 127.0.0.1:" "$work/log" && break
  kill -0 "$server" 2>/dev/null || fail "the unpacked server stopped: $(cat "$work/log")"
  sleep 0.1
done
grep -q "listening on 127.0.0.1:" "$work/log" || fail "the unpacked server did not listen: $(cat "$work/log")"
kill -TERM "$server"
wait "$server" || fail "the unpacked server did not stop cleanly: $(cat "$work/log")"
server=
echo "check_deb: $(basename "$deb") is whole, and its program serves"

# --- Hardening of the packaged program and libraries -------------------------
# What hardening-check looks for, read with readelf: a position-independent
# executable, full RELRO (a RELRO segment, bound at start), the stack
# protector's failure call, and fortified (_chk) calls wherever libc calls
# that have a fortified form are made, in the program, the core library and
# the module as the package ships them.
check_hardening() {
  local f dynamic symbols
  local protectable=' (memcpy|memmove|memset|strcpy|stpcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|read|recv|fgets)@'
  for f in usr/bin/torvanex usr/lib/torvanex/libtorvanex_core.so usr/lib/torvanex/telecon.so; do
    f=$(ls "$work/root/$f"* | head -n 1)
    dynamic=$(readelf -dW "$f")
    symbols=$(readelf --dyn-syms -W "$f")
    readelf -hW "$f" | grep -q 'Type: *DYN' || fail "$f is not position-independent"
    [[ $f != */bin/* ]] || grep -q 'Flags: .*PIE' <<<"$dynamic" || fail "$f is not a PIE"
    readelf -lW "$f" | grep -q GNU_RELRO || fail "$f has no RELRO segment"
    grep -Eq '\(BIND_NOW\)|Flags: .*NOW' <<<"$dynamic" || fail "$f has only partial RELRO"
    grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "$f lacks the stack protector"
    grep -Eq ' __[a-z0-9_]+_chk@' <<<"$symbols" || ! grep -Eq "$protectable" <<<"$symbols" ||
      fail "$f calls libc without fortified sources"
  done
  echo "check_deb: the packaged program and libraries are PIE, full RELRO, stack-protected and fortified"
}
check_hardening

# --- The package installed, its service started, every way in served -------
# The package goes onto this machine as a sysop would install it (apt, with
# its dependencies), and is purged again afterwards; a torvanex package that
# was there before is left alone, and one check at a time installs. Containers
# have no systemd, so the service is started as the unit says: its ExecStart,
# as its User, in its UMask, with no new privileges, and its StateDirectory
# made as systemd makes it. The sysop's edit to the configuration turns SSH
# and the page on, on free ports; then an account logs on by telnet, by SSH
# and from the page, whose terminal calls over its WebSocket.
check_installed_service() {
  local f
  for f in index.html terminal.js xterm.js xterm.css addon-fit.js; do
    grep -qx -- "./usr/share/torvanex/web/$f" <<<"$contents" || fail "$deb lacks the page's $f"
  done
  [ "$(id -u)" -eq 0 ] || fail "installing the package needs root"
  exec 9>/var/lock/torvanex-check-deb.lock
  flock -w 900 9 || fail "another check holds /var/lock/torvanex-check-deb.lock"
  if dpkg-query -W -f='${Status}' torvanex 2>/dev/null | grep -q "install ok installed"; then
    echo "check_deb: a torvanex package is installed here already; not installing over it" >&2
    return 0
  fi
  trap 'kill "$server" 2>/dev/null || true; uninstall; rm -rf "$work"' EXIT
  installed=yes
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 \
    "$(realpath "$deb")" </dev/null >"$work/install.log" 2>&1 ||
    fail "the package did not install: $(cat "$work/install.log")"
  local unit=/usr/lib/systemd/system/torvanex.service
  local exec_start user umask_value state
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  user=$(sed -n 's/^User=//p' "$unit")
  umask_value=$(sed -n 's/^UMask=//p' "$unit")
  state=$(sed -n 's/^StateDirectory=//p' "$unit")
  getent passwd "$user" >/dev/null || fail "installing did not create the service's user $user"
  install -d -m 0700 -o "$user" -g "$user" "/var/lib/$state"

  sed -i -e '/^\[telnet\]$/,/^\[/ s/^port = .*/port = 0/' \
    -e '/^\[ssh\]$/,/^\[/ { s/^enabled = .*/enabled = true/; s/^port = .*/port = 0/ }' \
    -e '/^\[web\]$/,/^\[/ { s/^enabled = .*/enabled = true/; s/^port = .*/port = 0/ }' \
    /etc/torvanex/torvanex.toml
  local log="$work/service.log"
  # shellcheck disable=SC2086  # ExecStart is split into words as systemd splits it
  (cd / && umask "$umask_value" &&
    exec setpriv --reuid="$user" --regid="$user" --init-groups --no-new-privs -- $exec_start) \
    >"$log" 2>&1 </dev/null &
  server=$!
  for _ in $(seq 300); do
    grep -q " web listening on " "$log" && break
    kill -0 "$server" 2>/dev/null || fail "the service stopped: $(cat "$log")"
    sleep 0.1
  done
  grep -q " web listening on " "$log" || fail "the service did not listen on every way in: $(cat "$log")"
  port_of() { sed -n "s/^[0-9-]* [0-9:]* ${1}listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p" "$log"; }

  # Root's account commands work as the data folder's owner, beside the service.
  echo 'a long secret' | torvanex user add Alice >"$work/user.log" 2>&1 ||
    fail "the installed program did not add an account: $(cat "$work/user.log")"
  node scripts/check_ways_in.mjs "$(realpath "$build/npm")" "$(port_of "")" "$(port_of "ssh ")" \
    "$(port_of "web ")" Alice 'a long secret' || fail "a way in failed; the service's log: $(cat "$log")"
  kill -TERM "$server"
  wait "$server" || fail "the service did not stop cleanly: $(cat "$log")"
  server=
  echo "check_deb: $(basename "$deb") installs, and its service serves telnet, SSH and the page"
}
installed=
uninstall() {
  [ -n "$installed" ] || return 0
  apt-get purge -y -q -o DPkg::Lock::Timeout=300 torvanex >"$work/purge.log" 2>&1 ||
    echo "check_deb: purging the package failed: $(cat "$work/purge.log")" >&2
  rm -rf /var/lib/torvanex
  installed=
}
check_installed_service
