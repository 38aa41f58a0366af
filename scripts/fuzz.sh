#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/, generates the seed corpus and
# runs each target for the given number of seconds (default 60):
#   scripts/fuzz.sh              the short run CI makes
#   scripts/fuzz.sh 3600         the long run, an hour per target
#   scripts/fuzz.sh 600 jpeg     one target (tiff, png, jpeg or parameter_file)
# A finding - a crash, a sanitizer report, a leak, an input that takes longer
# than 30 s, or an allocation above 2048 MB, more than the largest image the
# readers accept needs - fails the script and leaves the input in
# build-fuzz/findings/<target>/. The corpus in build-fuzz/corpus/ grows from
# one run to the next.
# Coverage guidance and the sanitizers' checks see the project's code, not
# the inside of Debian's libtiff, libpng and libjpeg, which are not rebuilt
# with instrumentation: there the fuzzer mutates without feedback, and only
# what passes through ASan's interceptors (malloc, memcpy, ...) is checked.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_env.sh
seconds="${1:-60}"
areas="${2:-tiff png jpeg parameter_file}"
for area in $areas; do
  case "$area" in
    tiff|png|jpeg|parameter_file) ;;
    *) echo "usage: scripts/fuzz.sh [seconds] [tiff|png|jpeg|parameter_file ...]" >&2; exit 2 ;;
  esac
done

packages=(
  clang libclang-rt-14-dev cmake pkg-config
  libtiff-dev libpng-dev libjpeg-dev liblbfgs-dev
)
bash scripts/install_packages.sh "${packages[@]}"

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREX_FUZZ=ON
cmake --build "$build" -j 2
bash scripts/fuzz_corpus.sh "$build" "$build/corpus"

# Leaks are findings too; a failed huge allocation must be reported, not
# handed back as a null pointer.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
summary=()
for area in $areas; do
  target="fuzz_read_$area"
  findings="$build/findings/$target"
  log="$build/logs/$target.log"
  mkdir -p "$findings" "$(dirname "$log")"
  echo "== fuzz: $target for ${seconds}s"
  # -close_fd_mask=3: the readers' refusals and libtiff's warnings would fill
  # the log; libFuzzer keeps its own copy of stderr for its reports.
  started=$SECONDS
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -max_len=4096 \
       -malloc_limit_mb=2048 -rss_limit_mb=4096 -close_fd_mask=3 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$build/corpus/$area" >"$log" 2>&1; then
    result=ok
  else
    result=FINDING
    status=1
    tail -n 60 "$log"
  fi
  elapsed=$((SECONDS - started))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
  units=$(find "$build/corpus/$area" -type f | wc -l)
  summary+=("$(printf '%-26s %-8s %6ss %12s executions %6s corpus files %6s MB peak RSS' \
                 "$target" "$result" "$elapsed" "${execs:-?}" "$units" "${rss:-?}")")
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
exit "$status"
