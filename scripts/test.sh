#!/bin/sh
# Installs what is missing, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# Hostile input: a short run of every fuzz target, then the unit tests and the fuzz corpora
# under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset fuzz
cmake --build --preset fuzz
scripts/fuzz.sh "${OMBRELO_FUZZ_SECONDS:-20}"
cmake --preset asan
cmake --build --preset asan
ctest --preset asan

cmake --preset release
cmake --build --preset release
ctest --preset release
