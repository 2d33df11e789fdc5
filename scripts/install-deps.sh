#!/bin/sh
# Installs the Debian packages that the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already there.
set -eu

# g++, CMake and Ninja build it (the presets use Ninja); CImg, CGAL, X11 (with XShm and
# XRandR), libpng, GoogleTest and Google Benchmark are what it links; Xvfb, python3-xlib,
# numpy and Pillow drive the end-to-end tests; Open3D and tinygltf read the exported meshes
# back; x11-utils' xdpyinfo lets the demo tell whether a display is there; clang with its
# sanitizer and fuzzer runtimes builds the asan and fuzz presets; clang-format 14 checks the
# format; tinyobjloader is a peer the benchmarks measure the OBJ reader against; zlib packs
# the page's data, libjs-three is the three.js the page embeds, and Chromium with its driver
# and python3-selenium open the page in its tests; pybind11, numpy, pytest, setuptools, pip
# and venv build, test and install the Python module, Dask (python3-distributed) and
# matplotlib run its examples.
PACKAGES="g++ cmake ninja-build
cimg-dev libcgal-dev libx11-dev libxext-dev libxrandr-dev
libpng-dev libgtest-dev libbenchmark-dev libtinyobjloader-dev
xvfb x11-utils python3 python3-xlib python3-numpy python3-pil python3-open3d libtinygltf-dev
clang libclang-rt-14-dev clang-format
zlib1g-dev libjs-three chromium chromium-driver python3-selenium
pybind11-dev python3-dev python3-pytest python3-distributed python3-matplotlib python3-setuptools
python3-venv python3-pip python3-numpy"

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
