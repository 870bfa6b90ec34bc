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
