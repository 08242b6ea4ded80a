#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build the project and, with
# --test, to test it. Runs as root (or through sudo); does nothing when
# everything is present.
#
#   scripts/setup.sh [--test] [--list]
#     --test  also what only the test command needs: the 32-bit toolchain of
#             the filter's layout build, the JSON Schema checker, groff,
#             which checks the manual pages, and libgsf's gsf command, whose
#             property listing the metadata is checked against, and curl
#             and unzip, the clients the server's tests talk to it with
#     --list  print the packages asked for, one a line, and install nothing
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libgsf-1-dev libglib2.0-dev nlohmann-json3-dev libcli11-dev
  nettle-dev libmicrohttpd-dev libzip-dev
  clang libclang-rt-14-dev
  pybind11-dev python3-dev python3-pytest python3-dask python3-distributed
  python3-setuptools python3-wheel python3-venv python3-pip python3-build
)
test_packages=(
  g++-multilib
  python3-jsonschema groff-base libgsf-bin
  curl unzip
)

list=false
for argument in "$@"; do
  case "$argument" in
    --test) packages+=("${test_packages[@]}") ;;
    --list) list=true ;;
    *) echo "setup: unknown option $argument (use --test, --list)" >&2; exit 2 ;;
  esac
done
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
