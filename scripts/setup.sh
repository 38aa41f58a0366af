#!/usr/bin/env bash
# Installs the Debian packages the tool, its tests and benchmarks need, then
# configures and builds the tool in build/ (and the Python module in
# build/python/vorex, for Debian's /usr/bin/python3). Run as root on Debian.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  libtiff-dev libpng-dev libjpeg-dev liblbfgs-dev zlib1g-dev
  libcli11-dev
  libgtest-dev libgmock-dev googletest
  valgrind
  pybind11-dev python3-dev python3-numpy python3-pytest python3-distributed
)
bash scripts/install_packages.sh "${packages[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
