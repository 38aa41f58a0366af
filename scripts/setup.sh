#!/usr/bin/env bash
# Installs the Debian packages the tool, its tests and benchmarks need, then
# configures and builds the tool in build/. Run as root on Debian.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  libtiff-dev libpng-dev libjpeg-dev liblbfgs-dev
  libgtest-dev libgmock-dev googletest
  valgrind
)
bash scripts/install_packages.sh "${packages[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
