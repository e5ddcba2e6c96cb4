#!/bin/sh
# Installs every Debian 12 package Dravik needs to build, run and test.
# Idempotent: packages already present are left alone. Run as root (or via sudo).
set -eu

packages="
  build-essential g++ cmake ninja-build git pkg-config ca-certificates
  qtbase5-dev qtbase5-dev-tools qtbase5-private-dev qttools5-dev qttools5-dev-tools libqt5svg5-dev
  libtorrent-rasterbar-dev libboost-dev libboost-system-dev libssl-dev libglib2.0-dev
  xvfb xauth openbox trayer xdotool x11-utils libx11-dev dbus iproute2 util-linux procps xdg-utils desktop-file-utils
  nginx-light microsocks transmission-cli aria2 opentracker curl openssl
  clang libclang-rt-14-dev
  shared-mime-info hicolor-icon-theme
"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# nginx must not start (or fail to start) as a system service inside containers.
if [ ! -x /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  created_policy=1
fi
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
[ "${created_policy:-0}" = 1 ] && $SUDO rm -f /usr/sbin/policy-rc.d
echo "install-deps: done"
