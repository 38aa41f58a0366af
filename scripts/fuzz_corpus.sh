#!/usr/bin/env bash
# Generates the fuzz targets' seed corpus into <dir>/{tiff,png,jpeg,parameter_file}
# with make_fuzz_corpus from the fuzz build (scripts/fuzz.sh builds it).
# Usage: scripts/fuzz_corpus.sh <build dir> <corpus dir>
set -euo pipefail
build="${1:?usage: scripts/fuzz_corpus.sh <build dir> <corpus dir>}"
corpus="${2:?usage: scripts/fuzz_corpus.sh <build dir> <corpus dir>}"
mkdir -p "$corpus"/{tiff,png,jpeg,parameter_file}
"$build/fuzz/make_fuzz_corpus" "$corpus"
