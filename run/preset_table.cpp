// run/preset_table.cpp: PRESETS
//
// Presets searched with bench/accuracy.py --search over tsukuba, teddy, cones
// and aloe at half size (bad-2.0 over every known pixel, the truth's range):
// the cost term's cells of 24, 16 and 12 pixels and grey levels gave means of
// 6.95, 6.20 and 5.91 % at about 0.8, 1 and 1.16 times the default's time at
// aloe's full size (with one aggregation for both views the cells set only the
// blur's share; the names stay, as scripts use them). The
// bounds preset is the bounds term with the settings bench/tune.py --presets
// found for it.
#include "run/vorex_internal.h"

const preset PRESETS[PRESET_COUNT] = {
    {"fast", VOREX_DATA_COST, 24, 24},
    {"default", VOREX_DATA_COST, 16, 16},
    {"accurate", VOREX_DATA_COST, 12, 12},
    {"bounds", VOREX_DATA_BOUNDS, 16, 16},
};
