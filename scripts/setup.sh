#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project.
# Runs as root (or through sudo); does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libgsf-1-dev libglib2.0-dev nlohmann-json3-dev libcli11-dev
  g++-multilib clang libclang-rt-14-dev
  pybind11-dev python3-dev python3-pytest python3-dask python3-distributed
  python3-jsonschema groff-base
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
