#!/bin/sh
# Fails, naming the files and lines, when a C++ file of the tree differs from what
# clang-format 14 (Debian's clang-format) makes of it under the repository's .clang-format.
# scripts/check-format.sh --fix formats them in place instead.
set -eu
cd "$(dirname "$0")/.."
format=clang-format
command -v clang-format-14 >/dev/null 2>&1 && format=clang-format-14
if ! "$format" --version | grep -q "version 14\."; then
    echo "check-format: needs clang-format 14, found: $("$format" --version)" >&2
    exit 1
fi
files=$(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
    # shellcheck disable=SC2086  # one word per file; the tree has no spaces in names
    "$format" -i $files
    exit 0
fi
# shellcheck disable=SC2086
if ! "$format" --dry-run --Werror $files; then
    echo "check-format: run scripts/check-format.sh --fix" >&2
    exit 1
fi
echo "check-format: $(echo "$files" | wc -l) C++ files follow .clang-format"
