// stereo/stereo_rules.h: rules of the algorithm that the settings checks and
// the stages must agree on, each written once.
//
// Internal to the library: the parameter file warns about a radius the bounds
// search cannot use, and the settings checks size the grid the way the grid
// stage builds it, both through these.
#ifndef VOREX_STEREO_STEREO_RULES_H
#define VOREX_STEREO_STEREO_RULES_H

#include <cstddef>

// Patch radii the bounds search matches with (1x1, 5x5, 9x9, 15x15, 25x25
// patches). Any other radius matches nothing.
constexpr int STEREO_RADII[] = {0, 2, 4, 7, 12};

// The radii as messages name them: "0, 2, 4, 7, 12" (cut to `size` bytes).
void stereo_radii_list(char *text, size_t size);

inline bool stereo_radius_supported(int radius)
{
    for (int r : STEREO_RADII)
        if (r == radius)
            return true;
    return false;
}

// Cells of the bilateral grid along x, y, red, green and blue: each the
// nearest integer to the image side (or the 256 grey levels) over the sample
// rate, a half going up. A dimension may come out 0: callers that need a cell
// check it.
void stereo_grid_size(int width, int height, int sample_rate_spatial, int sample_rate_range,
                      int grid_size[5]);

#endif
