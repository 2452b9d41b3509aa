#!/usr/bin/env bash
# Installs what the build, the app and the tests need on Debian 12 (run as root).
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-4-dev libsoup-3.0-dev glib-networking libpulse-dev
  librsvg2-common webp-pixbuf-loader
  libsqlite3-dev libsodium-dev libjson-glib-dev libgnutls28-dev
  libsecret-1-dev gnome-keyring libsecret-tools  # the token in the Secret Service; its tests' keyring
  libpq-dev postgresql  # the shared store of several instances; the tests start their own server
  iproute2  # the LAN tests' network namespaces
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  pulseaudio pulseaudio-utils
  xvfb xauth dbus dbus-x11 imagemagick at-spi2-core python3-pyatspi python3-dbus xdotool
  desktop-file-utils appstream ca-certificates openssl
  libspeexdsp-dev libopus-dev espeak-ng sox
  fonts-noto-color-emoji  # the emoji on some buttons (audio test)
  lintian debootstrap systemd systemd-container man-db procps  # the Debian packages' checks and their test root
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run this script as root (or install them with apt-get)." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
