#!/usr/bin/env bash
# The side-by-side benchmark in one command: bash bench/run.sh [--runs N] [--cases LIST]
#
# Installs what it needs from Debian (only what is missing), builds a Release
# build with the benchmarks in build-bench/, then runs bench/bench.py: the tool
# and OpenCV's StereoSGBM on aloe at quarter, half and full size (when
# ../shared/data/aloe exists) and on a generated pair of about one megapixel.
# Prints a table and writes bench/RESULTS.md; then bench/accuracy.py compares both data
# terms with the matcher on the scenes of ../shared/data (bench/ACCURACY.md). Run as root on Debian; the
# runs take about three minutes on 2 cores after the build.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  libtiff-dev libpng-dev libjpeg-dev liblbfgs-dev
  libcli11-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-numpy python3-opencv time pybind11-dev python3-dev
)
bash scripts/install_packages.sh "${packages[@]}"

build=${VOREX_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOREX_BENCH=ON > /dev/null
cmake --build "$build" -j 2 --target vorex vorex_eval
# The Python module, for the per-call comparison.
cmake --build "$build" -j 2 --target _vorex || echo "the Python module did not build: bench_calls.py will be skipped"
# The per-stage columns need bench_stages; without it the driver says so and
# skips them.
cmake --build "$build" -j 2 --target bench_stages || echo "bench_stages did not build: per-stage columns will be skipped"

cmake --build "$build" -j 2 --target bench_match || echo "bench_match did not build"

# Debian's interpreter, which is where python3-opencv installs.
/usr/bin/python3 bench/bench.py --build "$build" "$@"
# Both data terms beside the matcher on the scenes with known disparities
# (bench/ACCURACY.md), when they are there.
if [ -d ../shared/data/scenes ]; then
  /usr/bin/python3 bench/accuracy.py --build "$build"
fi
# Per call in one process, on one thread and on every core, and the whole
# process at twice aloe's size (bench/CALLS.md).
if [ -d ../shared/data/scenes ] && [ -d "$build/python/vorex" ]; then
  VOREX_BUILD="$build" /usr/bin/python3 bench/bench_calls.py
fi
