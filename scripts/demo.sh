#!/usr/bin/env bash
# Builds what it shows (the filter, the commands and the samples; not the
# tests, benchmarks or fuzz targets) and shows the bundled sample deck with
# the inspector.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target shw3_demo
build/default/tools/shw3view build/default/samples/deck.shw
