#!/bin/sh
# Installs the Debian packages that the demo needs (install-deps.sh demo), or those and what
# the tests need (install-deps.sh test, the default). Safe to run again: apt-get skips what is
# already there.
set -eu

# The demo: g++, CMake and Ninja build it (the presets use Ninja); CImg, CGAL, X11 (with XShm
# and XRandR), libpng and mimalloc (the programs' allocator) are what it links; three.js and
# zlib go into ombrelo-render's page; x11-utils' xdpyinfo lets the demo tell whether a display
# is there.
DEMO="g++ cmake ninja-build
cimg-dev libcgal-dev libx11-dev libxext-dev libxrandr-dev libpng-dev libmimalloc-dev
libjs-three zlib1g-dev x11-utils"

# The tests: GoogleTest and Google Benchmark; Xvfb, python3-xlib, numpy and Pillow drive the
# end-to-end tests, Chromium with its driver and Selenium the page's, Node.js its script's;
# Open3D and tinygltf read the exported meshes back; clang with its sanitizer and fuzzer
# runtimes builds the asan and fuzz presets; clang-format 14 checks the format; tinyobjloader
# is a peer the benchmarks measure the OBJ reader against, jemalloc an allocator they measure
# beside mimalloc and glibc's, GNU parallel the renders the report benchmark measures it
# against; pybind11 and the Python tools build and test the module.
TEST="libgtest-dev libbenchmark-dev libtinyobjloader-dev libtinygltf-dev libjemalloc-dev
xvfb python3 python3-xlib python3-numpy python3-pil python3-open3d
chromium chromium-driver python3-selenium nodejs
pybind11-dev python3-dev python3-pytest python3-distributed python3-matplotlib python3-setuptools
python3-venv python3-pip parallel
clang libclang-rt-14-dev clang-format"

case "${1:-test}" in
    demo) PACKAGES="$DEMO" ;;
    test) PACKAGES="$DEMO $TEST" ;;
    *) echo "usage: $0 [demo|test]" >&2; exit 2 ;;
esac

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
