#!/bin/sh
# Installs what the build, the tests, the benchmark and the demo need on a
# Debian 12 machine. Idempotent and silent when everything is present.
set -eu

PACKAGES_AMD64="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools \
wine wine64 xvfb cmake make g++ googletest libbenchmark-dev libopencv-dev ffmpeg \
gstreamer1.0-plugins-good:amd64 fp-utils nsis strace"
PACKAGES_I386="wine32:i386 gstreamer1.0-plugins-good:i386 libwine:i386"
# `setup.sh demo` also installs the photograph of the demo (scikit-image's
# data set, CC0 and public-domain pictures), without recommended packages.
PACKAGES_DEMO="python3-skimage"

missing_of() {
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      printf ' %s' "$p"
    fi
  done
}
missing=$(missing_of $PACKAGES_AMD64 $PACKAGES_I386)
missing_demo=""
[ "${1:-}" = demo ] && missing_demo=$(missing_of $PACKAGES_DEMO)
[ -z "$missing$missing_demo" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "setup: installing$missing$missing_demo" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get update -qq >/tmp/pxv-setup.log 2>&1; then
  echo "setup: apt-get update failed (see /tmp/pxv-setup.log)" >&2
  exit 1
fi
install_failed() {
  echo "setup: could not install:$1" >&2
  for p in $1; do
    apt-cache policy "$p" 2>/dev/null | grep -q 'Candidate: [0-9]' || echo "setup: package $p cannot be had from the configured sources" >&2
  done
  echo "setup: see /tmp/pxv-setup.log" >&2
  exit 1
}
if [ -n "$missing" ] && ! $SUDO apt-get install -y -qq $missing >>/tmp/pxv-setup.log 2>&1; then
  install_failed "$missing"
fi
if [ -n "$missing_demo" ] &&
   ! $SUDO apt-get install -y -qq --no-install-recommends $missing_demo >>/tmp/pxv-setup.log 2>&1; then
  install_failed "$missing_demo"
fi
