#!/bin/sh
# Installs what is missing, checks the format, builds everything and runs every test: first
# the deterministic ones (the release build, warnings as errors, then the unit tests, fuzz
# corpora and end-to-end tests under AddressSanitizer and UndefinedBehaviorSanitizer), then a
# short fuzzing run of every target (OMBRELO_FUZZ_SECONDS each, default 20, 0 for none; seed
# OMBRELO_FUZZ_SEED, default 1), so that a fuzz finding cannot hide a failing test.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/check-format.sh

cmake --preset release
cmake --build --preset release
ctest --preset release

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
