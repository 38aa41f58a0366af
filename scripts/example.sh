#!/usr/bin/env bash
# Sets up, then runs the tool on the example pair in example/ inside a scratch
# directory (scratch/example/), so the repository itself stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --example

work=scratch/example
rm -rf "$work"
mkdir -p "$work"
cp example/aloeL.png example/aloeR.png example/vorex_input.txt "$work/"
(cd "$work" && ../../build/vorex)

cp example/aloeGT.png "$work/"
echo
echo "== the map against the ground truth (per cent of known pixels off by more than 0.5 .. 4)"
(cd "$work" && ../../build/eval/vorex_eval --range 8 56 aloe_disparity.png aloeGT.png)

echo
echo "Disparity map:      $work/aloe_disparity.png (min_d1 -> 0, max_d1 -> 255)"
echo "Diagnostic images:  $work/duh_disp.tiff (unsmoothed), $work/duh_conf.tiff (confidence)"
echo "Evaluation images:  $work/aloe_disparity_colour.png (colour-mapped), $work/aloe_disparity_error.png (errors)"
