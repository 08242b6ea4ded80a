#!/usr/bin/env bash
# Builds everything and runs the tests: the optimised build, the filter's
# 32-bit layout build, then the same suite under AddressSanitizer + UBSan
# and under ThreadSanitizer (which watches the documents read on many
# threads at once).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test

jobs=$(nproc)
for preset in default asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# The record layout is checked at compile time with 32-bit addresses, the
# library's exports and imports by its one test.
cmake --preset m32 >/dev/null
cmake --build --preset m32 -j "$jobs"
ctest --preset m32

ctest --preset default -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --preset asan -j "$jobs"
ctest --preset tsan -j "$jobs"
