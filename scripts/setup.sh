#!/usr/bin/env bash
# Installs the Debian packages the tool, its tests and benchmarks need, then
# configures and builds the tool in build/ (and the Python module in
# build/python/vorex, for Debian's /usr/bin/python3). Run as root on Debian.
#
# With --example: only what the tool and vorex_eval need, and only those two
# are built (the example's run); the tests' packages come with the next
# set-up without it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_env.sh

packages=(
  build-essential cmake pkg-config ccache
  libtiff-dev libpng-dev libjpeg-dev liblbfgs-dev zlib1g-dev
  libcli11-dev
)
if [ "${1:-}" = "--example" ]; then
  bash scripts/install_packages.sh "${packages[@]}"
source scripts/build_env.sh  # ccache, installed now
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVOREX_TESTS=OFF
  cmake --build build -j "$(nproc)" --target vorex vorex_eval
  exit 0
fi

packages+=(
  libgtest-dev libgmock-dev googletest
  valgrind
  pybind11-dev python3-dev python3-numpy python3-pytest python3-distributed
  python3-open3d chromium chromium-driver python3-selenium
)
bash scripts/install_packages.sh "${packages[@]}"
source scripts/build_env.sh  # ccache, installed now

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVOREX_TESTS=ON
cmake --build build -j "$(nproc)"
