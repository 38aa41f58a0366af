// run/pair_run.h: the command line's argument mode - a pair of image files
// named on the command line, with settings from options.
//
// Unlike the parameter file, names may be of any length, the range may be
// left to vorex_suggest_range and the hash table sized to the pair, and the
// map may hold floats (PFM) or 16-bit fixed point (PNG) as well as the 8-bit
// grey levels of the classic run.
#ifndef VOREX_RUN_PAIR_RUN_H
#define VOREX_RUN_PAIR_RUN_H

#include "run/settings.h"
#include "vorex.h"

// The option that sets each field of the parameter file (run/settings.h),
// for messages; the image names are positional.
constexpr char SETTING_OPTIONS[SETTING_FIELDS][16] = {
    "LEFT", "RIGHT", "--min-d", "--max-d", "--spatial", "--range-rate", "--radius",
    "--lambda", "--iterations", "--hash-size", "--epsilon", "-o",
};

#endif
