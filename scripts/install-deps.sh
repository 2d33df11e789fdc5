#!/bin/sh
# Installs the Debian packages that the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already there.
set -eu

PACKAGES="build-essential cmake ninja-build pkg-config
cimg-dev libcgal-dev libx11-dev libxext-dev libxrandr-dev
libpng-dev libgtest-dev libbenchmark-dev libtinyobjloader-dev
xvfb xdotool x11-apps x11-utils python3 python3-xlib python3-numpy
clang libclang-rt-14-dev"

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if [ -n "$missing" ]; then
    $SUDO apt-get update
    # cimg-dev recommends a gigabyte of codecs that nothing here uses.
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
