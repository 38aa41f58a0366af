// stereo/stereo_grid_size.cpp: stereo_grid_size
//
// The settings checks refuse a grid that this gives no cell or too many for
// the hash, and the grid stage builds exactly this grid, so both call it.
// The divisions are in double, in this order: the sizes are part of the result.
#include "stereo/stereo_rules.h"

void stereo_grid_size(int width, int height, int sample_rate_spatial, int sample_rate_range,
                      int grid_size[5])
{
    grid_size[0] = (int)((double)width / (double)sample_rate_spatial + 0.5);
    grid_size[1] = (int)((double)height / (double)sample_rate_spatial + 0.5);
    grid_size[2] = (int)(256.0 / (double)sample_rate_range + 0.5);
    grid_size[3] = grid_size[2];
    grid_size[4] = grid_size[2];
}
