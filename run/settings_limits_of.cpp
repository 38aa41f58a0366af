// run/settings_limits_of.cpp: settings_limits_of
//
// The limits keep every later sum in 32 bits: disparity sentinels one beyond
// the range and range widths must fit, and the grid needs at least one cell
// in each dimension (a colour cell of more than 512 levels would round to none).
#include "run/settings.h"

const char SETTING_NAMES[SETTING_FIELDS][SETTING_NAME_SIZE] = {
    "image 1 file name", "image 2 file name", "min_d1", "max_d1",
    "sample_rate_spatial", "sample_rate_range", "radius", "lambda",
    "max_iterations", "hash_table_size", "epsilon", "disparity map file name",
};

setting_limits settings_limits_of(int field)
{
    const long long int_max = 2147483647LL;
    switch (field) {
    case FIELD_MIN_D1:
    case FIELD_MAX_D1:
        return {-DISPARITY_LIMIT, DISPARITY_LIMIT};
    case FIELD_SAMPLE_RATE_SPATIAL:
    case FIELD_HASH_TABLE_SIZE:
        return {1, int_max};
    case FIELD_SAMPLE_RATE_RANGE:
        return {1, 512};
    case FIELD_MAX_ITERATIONS:
        return {0, int_max};
    default:  // radius and epsilon: any int
        return {-int_max - 1, int_max};
    }
}
