#!/usr/bin/env bash
# Builds the Debian packages from a build folder ($1, default build/) and
# tests them (as root, on Debian 12):
#   1. `cpack -G DEB`: velto and velto-server, their contents and control
#      fields checked;
#   2. lintian on both: errors fail, warnings are shown;
#   3. the systemd unit: its exposure score (systemd-analyze security);
#   4. both installed into a throwaway Debian 12 root (debootstrap, kept
#      under the build folder for the next run): `systemd-analyze verify` of
#      the installed unit, the installed app under Xvfb, the installed
#      service with the packaged configuration file;
#   5. the root booted under systemd (systemd-nspawn) with the unit enabled:
#      the service as systemd runs it serves the smoke requests, reloads and
#      stops.
# Stages 4 and 5 are skipped, with a message, when the root cannot be made
# or booted here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$build/package-test"
debs="$work/debs"
mkdir -p "$work"
[ -x "$build/tests/packages/package_root_tests" ] || {
  echo "package_test: build $build first (its tests/packages/package_root_tests is missing)" >&2
  exit 1
}

fail() {
  echo "package_test: $*" >&2
  exit 1
}

# --- 1. The packages ---
echo "-- cpack -G DEB"
rm -rf "$debs"
(cd "$build" && cpack -G DEB -B "$debs" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")-$(sed -n 's/^VELTO_PACKAGE_RELEASE:STRING=//p' "$build/CMakeCache.txt")"
app_deb="$debs/velto_${version}_amd64.deb"
server_deb="$debs/velto-server_${version}_amd64.deb"
[ -f "$app_deb" ] && [ -f "$server_deb" ] || fail "expected $app_deb and $server_deb; made: $(ls "$debs")"

# Every file where the desktop, man and systemd look for it.
check_contents() {
  local deb="$1"
  shift
  local listing
  listing="$(dpkg-deb -c "$deb" | awk '{print $6}')"
  echo "$(basename "$deb"):"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print "  " $1 " " $6}'
  for path in "$@"; do
    grep -qx "\./$path" <<<"$listing" || fail "$(basename "$deb") lacks /$path"
  done
}
check_contents "$app_deb" \
  usr/bin/velto \
  usr/share/applications/com.tolvane.pro.desktop \
  usr/share/metainfo/com.tolvane.pro.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/com.tolvane.pro.svg \
  usr/share/icons/hicolor/symbolic/apps/com.tolvane.pro-symbolic.svg \
  usr/share/velto/style.css usr/share/velto/velto-app-icon.svg \
  usr/share/velto/google-auth.svg usr/share/velto/space-default-galaxy.svg \
  usr/share/man/man1/velto.1.gz \
  usr/share/doc/velto/copyright usr/share/doc/velto/changelog.Debian.gz
check_contents "$server_deb" \
  usr/bin/velto-server \
  usr/share/man/man1/velto-server.1.gz \
  lib/systemd/system/velto-server.service \
  etc/velto-server/velto-server.conf \
  usr/share/doc/velto-server/copyright usr/share/doc/velto-server/changelog.Debian.gz
dpkg-deb --ctrl-tarfile "$server_deb" | tar -xO ./conffiles | grep -qx /etc/velto-server/velto-server.conf ||
  fail "the configuration file is not a conffile"
# Dependencies come from the binaries' libraries.
for check in "$app_deb:libgtk-4-1" "$app_deb:libsoup-3.0-0" "$server_deb:libsqlite3-0" "$server_deb:libsodium23"; do
  dpkg-deb -f "${check%%:*}" Depends | grep -q "${check##*:}" || fail "$(basename "${check%%:*}") does not depend on ${check##*:}"
done
for deb in "$app_deb" "$server_deb"; do
  echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version): Depends: $(dpkg-deb -f "$deb" Depends)"
done

# --- 2. lintian ---
echo "-- lintian"
lintian_ok=1
lintian_out="$(lintian --fail-on error --display-level ">=warning" "$app_deb" "$server_deb" 2>&1)" || lintian_ok=""
grep -v "running with root privileges" <<<"$lintian_out" || true
[ -n "$lintian_ok" ] || fail "lintian found errors (above)"

# --- 3. The unit's exposure ---
echo "-- systemd-analyze security"
unpacked="$work/unpacked"
rm -rf "$unpacked"
dpkg-deb -x "$server_deb" "$unpacked"
systemd-analyze security --offline=true --root="$unpacked" /lib/systemd/system/velto-server.service 2>&1 |
  grep -E "Overall exposure" || fail "systemd-analyze security could not rate the unit"

# --- 4. A throwaway Debian 12 root ---
skip() {
  echo "package_test: SKIPPED: $*"
  exit 0
}
mirror="$(sed -n 's/^URIs: *//p; s/^deb \(http[^ ]*\) bookworm main.*/\1/p' /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list 2>/dev/null | head -n1 || true)"
mirror="${mirror:-http://deb.debian.org/debian}"
base="$work/bookworm-base"
if [ ! -f "$base/.complete" ]; then
  command -v debootstrap >/dev/null || skip "debootstrap is not installed: no Debian 12 root"
  echo "-- debootstrap bookworm from $mirror (kept in $base)"
  rm -rf "$base"
  if ! debootstrap --variant=minbase bookworm "$base" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -n 5 "$work/debootstrap.log"
    rm -rf "$base"
    skip "debootstrap could not make a Debian 12 root (log: $work/debootstrap.log)"
  fi
  touch "$base/.complete"
fi

target="$work/root"
nspawn_pid=""
mounts=()
cleanup() {
  if [ -n "$nspawn_pid" ]; then
    kill -TERM "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[$i]}" 2>/dev/null || true; done
  mounts=()
}
trap cleanup EXIT
mount_into() {
  mount "$@"
  mounts+=("${*: -1}")
}

# A run that was killed may have left mounts in the old root: unmount them
# first, and never let the removal cross into a mounted file system.
unmount_leftovers() {
  local point
  awk -v prefix="$target/" 'index($2, prefix) == 1 {print $2}' /proc/mounts | sort -r |
    while read -r point; do umount -l "$point" 2>/dev/null || true; done
}
echo "-- installing both packages into a fresh root"
unmount_leftovers
rm -rf --one-file-system "$target"
cp -a "$base" "$target"
rm -f "$target/.complete"
cp /etc/resolv.conf "$target/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$work/apt-archives/partial" "$target/tmp/debs"
cp "$app_deb" "$server_deb" "$target/tmp/debs/"
mount_into -t proc proc "$target/proc"
mount_into --bind /dev "$target/dev"
mount_into --bind "$work/apt-archives" "$target/var/cache/apt/archives"
# systemd, procps (/bin/kill) and man-db for the unit's checks and the boot.
if ! chroot "$target" sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends /tmp/debs/$(basename "$app_deb") /tmp/debs/$(basename "$server_deb") \
    systemd procps dbus man-db" >"$work/install.log" 2>&1; then
  tail -n 20 "$work/install.log"
  fail "apt could not install the packages into the root (log: $work/install.log)"
fi
chroot "$target" dpkg-query -W velto velto-server

echo "-- systemd-analyze verify (in the root)"
chroot "$target" systemd-analyze verify /lib/systemd/system/velto-server.service || fail "the unit does not verify"

# An address of its own on the loopback network for the service in the root.
address="127.0.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 2))"
conf="$target/etc/velto-server/velto-server.conf"
sed -i "s/^address = .*/address = $address/" "$conf"
run_root_tests() {
  VELTO_PACKAGE_ROOT="$target" VELTO_PACKAGE_ADDRESS="$address" \
    "$root/tests/support/display/run_with_display.sh" "$build/tests/packages/package_root_tests" "$@"
}
echo "-- the installed app and service in the root (service on $address)"
run_root_tests

# --- 5. The root booted under systemd ---
cleanup
rm -rf "$target/var/lib/velto-server" "$target/tmp/velto-server.log"
echo "log-file = /var/log/velto-server/velto-server.log" >>"$conf"
chroot "$target" systemctl enable velto-server.service
# The booted root shares this machine's network: it must not go looking for updates.
chroot "$target" systemctl mask apt-daily.timer apt-daily-upgrade.timer >/dev/null
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed: the root is not booted"
echo "-- booting the root under systemd (systemd-nspawn)"
systemd-nspawn -D "$target" --boot --register=no --keep-unit --console=passive >"$work/nspawn.log" 2>&1 &
nspawn_pid=$!
ready=""
for _ in $(seq 300); do
  if (exec 3<>"/dev/tcp/$address/8080") 2>/dev/null; then ready=1; break; fi
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  tail -n 20 "$work/nspawn.log"
  if ! kill -0 "$nspawn_pid" 2>/dev/null; then
    nspawn_pid=""
    skip "systemd-nspawn could not boot the root here (log: $work/nspawn.log)"
  fi
  fail "the booted root's velto-server does not listen on $address:8080"
fi
init_pid="$(pgrep -P "$nspawn_pid" | head -n1)"
in_root() { nsenter -t "$init_pid" -a "$@"; }
echo "services running in the booted root:" $(in_root systemctl list-units --type=service --state=running --no-legend --plain | awk '{print $1}')
in_root systemctl is-active velto-server.service
echo "-- systemd-analyze security (the running unit)"
in_root systemd-analyze security velto-server.service --no-pager | grep -E "Overall exposure"
echo "-- the service as systemd runs it"
VELTO_PACKAGE_SYSTEMD=1 run_root_tests --gtest_filter='*Systemd*'
in_root systemctl reload velto-server.service
for _ in $(seq 50); do
  in_root journalctl -u velto-server -o cat --no-pager | grep -q "log file reopened" && break
  sleep 0.1
done
in_root journalctl -u velto-server -o cat --no-pager | grep -q "log file reopened" || fail "no log reopen after a reload"
in_root test -s /var/log/velto-server/velto-server.log || fail "no log file in /var/log/velto-server"
started=$(date +%s%N)
in_root systemctl stop velto-server.service
echo "stop took $((($(date +%s%N) - started) / 1000000)) ms"
in_root systemctl show velto-server.service -p Result -p ExecMainStatus | tr '\n' ' '
echo
[ "$(in_root systemctl show velto-server.service -p Result --value)" = success ] || fail "the stop did not end in success"
[ "$(in_root systemctl show velto-server.service -p ExecMainStatus --value)" = 0 ] || fail "the stop did not exit with 0"
echo "-- the service's journal (priority warning and above):"
in_root journalctl -u velto-server -p warning -o cat --no-pager | sed 's/^/  /'
in_root journalctl -u velto-server -o cat --no-pager | grep -q "velto-server stopped" || fail "no clean stop in the journal"
cleanup

echo "-- purging both packages"
chroot "$target" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq velto velto-server >"$work/purge.log" 2>&1 ||
  { tail -n 20 "$work/purge.log"; fail "apt could not purge the packages"; }
for left in /usr/bin/velto /usr/bin/velto-server /etc/velto-server /lib/systemd/system/velto-server.service \
    /var/lib/private/velto-server /var/lib/velto-server /var/log/private/velto-server; do
  [ ! -e "$target$left" ] || fail "$left is still there after the purge"
done
echo "package_test: the packages install and work on a fresh Debian 12 root"
