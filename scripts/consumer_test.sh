#!/usr/bin/env bash
# Installs the normal build (build/, or the directory given) into a
# temporary prefix, then builds the C program in example/consumer against the
# installed library twice - through find_package(vorex), static, and through
# pkg-config, shared, both by the C compiler as C99 with every warning an
# error - and runs both on the example pair; calls the installed shared
# library through Python's ctypes; and imports the installed Python package
# with Debian's interpreter. Nothing is taken from the tree but the
# program's own source, the ctypes test and the example pair.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

echo "== install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for f in bin/vorex bin/vorex_eval include/vorex/vorex.h; do
  test -e "$prefix/$f" || { echo "not installed: $f"; exit 1; }
done
pc=$(find "$prefix" -name vorex.pc)
test -n "$pc" || { echo "not installed: vorex.pc"; exit 1; }
libdir=$(realpath "$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --variable=libdir vorex)")
for f in libvorex.a libvorex.so; do
  test -e "$libdir/$f" || { echo "not installed: $libdir/$f"; exit 1; }
done
# Only the header's functions are global in either library.
for f in libvorex.a libvorex.so; do
  extra=$(nm -g --defined-only "$libdir/$f" | awk 'NF == 3 && $3 !~ /^vorex_/ {print $3}')
  test -z "$extra" || { echo "$f exports names the header does not declare: $extra"; exit 1; }
done

# A program that writes a map of the example pair, and the map it wrote.
check_run() {
  local program=$1 map=$2
  rm -f "$map"
  "$program" example/aloeL.png example/aloeR.png 8 56 "$map" > "$work/run.log"
  test -s "$map" || { echo "$program wrote no map"; exit 1; }
  # The map carries its range: vorex_eval scores it without being told.
  "$prefix/bin/vorex_eval" "$map" example/aloeGT.png > "$work/eval.log"
  grep -q . "$work/eval.log"
  echo "$program: $(tail -n 1 "$work/run.log")"
}

echo "== a program outside the tree through find_package(vorex)"
cmake -S example/consumer -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" > "$work/configure.log"
cmake --build "$work/consumer" > "$work/build.log"
check_run "$work/consumer/vorex_consumer" "$work/map_cmake.png"

echo "== the same program through pkg-config, with the shared library"
# shellcheck disable=SC2046  # the flags are words
cc -std=c99 -Wall -Werror -O2 example/consumer/main.c -o "$work/consumer_pc" \
    $(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs vorex) \
    -Wl,-rpath,"$libdir"
ldd "$work/consumer_pc" | grep -q "$libdir/libvorex.so" || { echo "not linked to libvorex.so"; exit 1; }
check_run "$work/consumer_pc" "$work/map_pc.png"
cmp "$work/map_cmake.png" "$work/map_pc.png"

echo "== the installed shared library through ctypes"
VOREX_BUILD="$build" VOREX_LIBRARY="$libdir/libvorex.so" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python/test_ctypes.py

echo "== the installed Python package, with Debian's interpreter"
site=$(find "$prefix" -path '*dist-packages/vorex/__init__.py' -printf '%h\n')
test -n "$site" || { echo "not installed: the Python package"; exit 1; }
PYTHONPATH=$(dirname "$site") /usr/bin/python3 - "$prefix" <<'PY'
import sys
import vorex
assert vorex.__file__.startswith(sys.argv[1]), vorex.__file__
import vorex.batch  # noqa: F401  (the batch runner comes with it)
print("vorex imported from", vorex.__file__)
PY
echo "== consumer test passed"
