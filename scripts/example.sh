#!/usr/bin/env bash
# Sets up, then runs the tool on the example pair in example/ inside a scratch
# directory (scratch/example/), so the repository itself stays clean: first the
# classic run (the parameter file, the bounds term), then the argument mode with
# its default settings (the matching-cost term) over the same range, 8..56, so
# that the two maps differ only in how they were made. Both are scored against
# the example's ground truth and the scores printed side by side.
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
(cd "$work" && ../../build/eval/vorex_eval --range 8 56 aloe_disparity.png aloeGT.png) \
  | tee "$work/aloe_disparity_scores.txt"

echo
echo "== the argument mode with its default settings (the matching-cost term), same range"
mkdir -p "$work/default"
(cd "$work" && ../../build/vorex aloeL.png aloeR.png -o aloe_default.png \
  --min-d 8 --max-d 56 --diagnostics default)
echo
echo "== its map against the ground truth"
(cd "$work" && ../../build/eval/vorex_eval aloe_default.png aloeGT.png) \
  | tee "$work/aloe_default_scores.txt"

# One row of the table: the figures of a vorex_eval output, in the columns' order.
row() {
  awk -v label="$1" '
    { v[$1] = $2 }
    END { printf "%-40s %8.1f %8.1f %8.1f %8.2f\n", label, v["bad-1.0"], v["bad-2.0"], v["bad-4.0"], v["mae"] }
  ' "$2"
}
echo
echo "== the two maps of the example side by side (8-bit maps, range 8..56; per cent of the"
echo "   pixels with known truth off by more than 1, 2, 4 disparities, and the mean absolute error)"
printf "%-40s %8s %8s %8s %8s\n" "" "bad-1.0" "bad-2.0" "bad-4.0" "mae"
row "classic run (bounds term)" "$work/aloe_disparity_scores.txt"
row "default (matching-cost term)" "$work/aloe_default_scores.txt"

echo
echo "Disparity map:      $work/aloe_disparity.png (min_d1 -> 0, max_d1 -> 255)"
echo "Diagnostic images:  $work/duh_disp.tiff (unsmoothed), $work/duh_conf.tiff (confidence)"
echo "Evaluation images:  $work/aloe_disparity_colour.png (colour-mapped), $work/aloe_disparity_error.png (errors)"
echo "The default's map:  $work/aloe_default.png, in colour $work/aloe_default_colour.png,"
echo "                    errors $work/aloe_default_error.png, diagnostic images in $work/default/"
