#!/bin/sh
# Installs the Debian packages a set-up command needs.
# Usage: scripts/deps.sh build|test
set -eu

BUILD_PKGS="build-essential cmake ninja-build pkg-config \
libavcodec-dev libavutil-dev libswscale-dev libasound2-dev \
libx11-dev libxext-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri \
libfreetype-dev libfontconfig-dev fonts-wqy-zenhei"
TEST_PKGS="$BUILD_PKGS libgtest-dev libgmock-dev libbenchmark-dev \
clang libclang-rt-14-dev libspandsp-dev ffmpeg xvfb x11-apps imagemagick python3 groff-base"

case "${1:-build}" in
  build) PKGS=$BUILD_PKGS ;;
  test) PKGS=$TEST_PKGS ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  echo "== installing Debian packages:$missing"
  apt-get update -qq
  apt-get install -y --no-install-recommends $missing
else
  echo "Missing Debian packages. Run as root:" >&2
  echo "  apt-get install -y$missing" >&2
  exit 1
fi
