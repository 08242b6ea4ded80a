#!/usr/bin/env bash
# Builds the optimised tree and prints the benchmark table (BENCHMARKS.md):
# every figure a ratio of two commands timed side by side in the same run.
# The documents are made under build/default/bench-data once and kept.
#   scripts/bench.sh [--rounds N] [--jobs N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
python3 bench/bench_table.py build/default build/default/bench-data "$@"
