#!/usr/bin/env bash
# Sets up, then builds and runs the tests twice: a normal build (build/) and one
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), where any
# sanitizer report fails the run; the Python tests against the normal build; a
# program outside the tree built against the normal build installed in a
# temporary prefix; the threaded tests under ThreadSanitizer
# (build-tsan/). Then a whole run of the example under Valgrind, and a short
# fuzz run of the readers (30 s per target).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_env.sh

# Each part's time, so that a slow one shows.
phase() { echo "== [$((SECONDS / 60))m$((SECONDS % 60))s] $*"; }

bash scripts/setup.sh
source scripts/build_env.sh  # ccache, installed now

phase "tests: normal build"
ctest --test-dir build --output-on-failure -j "$(nproc)"

phase "tests: the Python module and batches, normal build"
# Debian's interpreter, whose packages the module is built for; the
# sanitizer build has no module (its runtime would have to be preloaded).
VOREX_BUILD=build /usr/bin/python3 -m pytest -q tests/python

phase "install: a program outside the tree against the installed library"
bash scripts/consumer_test.sh build

phase "tests: AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREX_SANITIZE=ON
cmake --build build-asan -j "$(nproc)"
# allocator_may_return_null: the allocation-failure tests need malloc to fail
# rather than ASan to abort.
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

phase "tests: ThreadSanitizer build, the pipelines that run in threads side by side"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREX_THREAD_SANITIZE=ON
cmake --build build-tsan -j "$(nproc)" --target stereo_test match_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/stereo_test --gtest_filter='*Thread*'
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/match_test --gtest_filter='*Thread*'

phase "memory check: Valgrind on whole runs of the normal build"
bash scripts/memcheck.sh build

phase "fuzz: the readers and the parameter file, 30 s each"
bash scripts/fuzz.sh 30
phase "all passed"
