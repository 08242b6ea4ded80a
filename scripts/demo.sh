#!/usr/bin/env bash
# Builds the project and shows the bundled sample deck with the inspector.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
build/default/tools/shw3view build/default/samples/deck.shw
