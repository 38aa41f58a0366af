#!/usr/bin/env bash
# Runs the tool from a build directory (default build/, made by
# scripts/setup.sh) under Valgrind's memcheck, in a scratch directory:
#   1. the example pair with the example's settings, which must succeed;
#   2. the same run with image 2 cut short, which must be refused.
# An invalid read or write, a jump on uninitialised memory, or a block
# definitely or indirectly lost fails the script (memcheck's exit status 99).
# Memory still reachable at a refusal's exit(1) is not a leak.
set -euo pipefail
cd "$(dirname "$0")/.."
tool="$(cd "${1:-build}" && pwd)/vorex"
work=$(mktemp -d /tmp/vorex-memcheck.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp example/aloeL.png example/aloeR.png example/vorex_input.txt "$work/"
head -c 20000 example/aloeR.png > "$work/cut.png"

memcheck() {
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --track-origins=yes --log-file="$work/memcheck-$1.log" "$tool" >"$work/stdout-$1.txt"
}

status=0
echo "== memcheck: whole run on the example"
if (cd "$work" && memcheck run); then
  echo "clean"
else
  echo "FAILED (status $?)"
  cat "$work/memcheck-run.log"
  status=1
fi

echo "== memcheck: the same run refusing a truncated image 2"
sed -i 's/aloeR\.png/cut.png/' "$work/vorex_input.txt"
set +e
(cd "$work" && memcheck refusal 2>"$work/stderr-refusal.txt")
code=$?
set -e
if [ "$code" -eq 1 ] && grep -q '^error: cut.png: ' "$work/stderr-refusal.txt"; then
  echo "clean"
else
  echo "FAILED (status $code, expected the tool's refusal, 1)"
  cat "$work/stderr-refusal.txt" "$work/memcheck-refusal.log"
  status=1
fi
exit "$status"
