// run/preset_table.cpp: PRESETS
//
// Presets searched with bench/accuracy.py --search over tsukuba, teddy, cones
// and aloe at half size (bad-2.0 over every known pixel, the truth's range),
// on the cost term with both views' grids, the paths, the left border's
// line and the weighted median twice: cells of 16 pixels and 12 grey levels
// had the lowest mean (4.35 % against the default's 4.45, but 0.10 behind on
// cones, so not the default) for about a third more time; cells of 24 and
// 24, 5.00 %, a tenth less, and with the median once (no scene 0.02 worse)
// a fifth to a quarter less. The bounds preset is the bounds term with the
// settings bench/tune.py --presets found for it.
#include "run/vorex_internal.h"

const preset PRESETS[PRESET_COUNT] = {
    {"fast", VOREX_DATA_COST, 24, 24, 1},
    {"default", VOREX_DATA_COST, 16, 16, 2},
    {"accurate", VOREX_DATA_COST, 16, 12, 2},
    {"bounds", VOREX_DATA_BOUNDS, 16, 16, 2},
};
