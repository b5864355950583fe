#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quibrel need.
# imagemagick takes the end-to-end screenshots (QUIBREL_E2E_SHOTS); ccache is the optional
# compiler cache a developer may put in front of the compiler; lintian and appstream check the
# Debian package in the package installation test.
# xfce4-panel, sway, waybar and grim are the real panels of the end-to-end scenarios (xhost, of
# x11-xserver-utils, lets them reach sway's XWayland when run as root).
# `install-deps.sh gnome` adds GNOME Shell and its AppIndicator extension (about 60 MB), which only
# the gnome stage of scripts/test.sh needs.
# syncthing is the real sync engine two computers of the sync scenario keep their folders equal with.
# Idempotent: when everything is present it installs nothing and touches no package list.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev librsvg2-common libgtk-layer-shell-dev libdbusmenu-glib-dev
  xvfb xauth trayer xdotool x11-utils dbus weston xwayland openbox
  xfce4-panel xfwm4 sway waybar grim x11-xserver-utils
  python3 python3-gi gir1.2-glib-2.0 gir1.2-gtk-3.0
  dpkg-dev file lintian appstream
  imagemagick ccache syncthing
  libxml2-dev libzip-dev libsqlite3-dev libzstd-dev nlohmann-json3-dev kdeedu-kvtml-data
)
if [ "${1:-}" = gnome ]; then
  packages+=(gnome-shell gnome-shell-extension-appindicator)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
