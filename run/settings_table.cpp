// run/settings_table.cpp: SETTINGS, DATA_TERMS
//
// Every setting once. The limits keep every later sum in 32 bits: disparity
// sentinels one beyond the range and range widths must fit, and the grid
// needs at least one cell in each dimension (a colour cell of more than 512
// levels would round to none). Why the defaults are what they are is told in
// run/vorex_default_settings.cpp; min_d1 and max_d1 default to 0, which no
// run accepts.
#include "run/settings.h"

#include <cstddef>

constexpr long long INT_LO = -2147483647LL - 1, INT_HI = 2147483647LL;

#define NAME_FIELD(f) offsetof(vorex_parameters, f)
#define SETTING(f) offsetof(vorex_settings, f)

const setting_row SETTINGS[SETTING_ROWS] = {
    {"image 1 file name", "image 1", "LEFT", "", SETTING_NAME, 0, 0, NAME_FIELD(filename1), 0,
     "", "", "", -1, false},
    {"image 2 file name", "image 2", "RIGHT", "", SETTING_NAME, 0, 0, NAME_FIELD(filename2), 0,
     "", "", "", -1, false},
    {"min_d1", "min disparity for image 1", "--min-d", "min_d", SETTING_INT, -DISPARITY_LIMIT,
     DISPARITY_LIMIT, SETTING(min_d1), 0, "smallest disparity searched (min_d1)",
     "default: the suggested range's (--suggest-range)", "N", 0, false},
    {"max_d1", "max disparity for image 1", "--max-d", "max_d", SETTING_INT, -DISPARITY_LIMIT,
     DISPARITY_LIMIT, SETTING(max_d1), 0, "largest disparity searched (max_d1)",
     "default: the suggested range's", "N", 1, false},
    {"sample_rate_spatial", "sample_rate_spatial", "--spatial", "spatial", SETTING_INT, 1, INT_HI,
     SETTING(sample_rate_spatial), 16, "pixels per grid cell along x and y (sample_rate_spatial)",
     "", "N", 2, false},
    {"sample_rate_range", "sample_rate_range", "--range-rate", "range_rate", SETTING_INT, 1, 512,
     SETTING(sample_rate_range), 16, "colour levels per grid cell (sample_rate_range)", "", "N",
     3, false},
    {"radius", "radius", "--radius", "radius", SETTING_INT, INT_LO, INT_HI, SETTING(radius), 4,
     "patch radius: 0, 2, 4, 7 or 12", "", "N", 4, true},
    {"lambda", "lambda", "--lambda", "lam", SETTING_DOUBLE, 0, 0, SETTING(lambda), 1.0,
     "weight of the data term", "", "X", 5, true},
    {"max_iterations", "max_iterations", "--iterations", "iterations", SETTING_INT, 0, INT_HI,
     SETTING(max_iterations), 300, "L-BFGS iteration limit (max_iterations), 0 for none", "",
     "N", 6, true},
    {"hash_table_size", "hash_table_size", "--hash-size", "hash_size", SETTING_INT, 1, INT_HI,
     SETTING(hash_table_size), 100003, "vertex hash table buckets (hash_table_size)",
     "default: the first prime at least a quarter of the pixel count", "N", 8, false},
    {"epsilon", "epsilon", "--epsilon", "epsilon", SETTING_INT, INT_LO, INT_HI, SETTING(epsilon),
     0, "colour tolerance in grey levels", "", "N", 7, true},
    {"disparity map file name", "disparity map for image 1", "-o", "", SETTING_NAME, 0, 0,
     NAME_FIELD(filename_disp1), 0, "", "", "", -1, false},
    {"data_term", "", "--data-term", "data_term", SETTING_TERM, 0, 0, SETTING(data_term),
     VOREX_DATA_COST,
     "what the map is made from: cost (matching costs aggregated in the grid) or bounds "
     "(disparity bounds, optimised)", "", "TERM", 9, false},
    {"median_passes", "", "--median-passes", "median_passes", SETTING_INT, 0, 2,
     SETTING(median_passes), 2,
     "passes of the colour-weighted median: 1, or 2 (0 counts as 2), which settles more pixels",
     "", "N", 10, false},
};

const data_term_name DATA_TERMS[DATA_TERM_COUNT] = {
    {"cost", VOREX_DATA_COST},
    {"bounds", VOREX_DATA_BOUNDS},
};
