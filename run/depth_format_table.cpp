// run/depth_format_table.cpp: DEPTH_FORMATS
#include "run/vorex_internal.h"

// Lists the depth output formats, each with how it marks unknown depth.
const depth_format DEPTH_FORMATS[DEPTH_FORMAT_COUNT] = {
    {DATA_PFM, DEPTH_PFM, "infinity where unknown"},
    {DATA_NPY, DEPTH_NPY, "NaN"},
};
