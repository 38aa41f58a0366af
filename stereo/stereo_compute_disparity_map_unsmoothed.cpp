// stereo/stereo_compute_disparity_map_unsmoothed.cpp: stereo_compute_disparity_map_unsmoothed
//
// The middle of each pixel's bound interval: the 32-bit sum of the bounds
// halved in double precision and truncated toward zero, so an odd negative sum
// rounds up (-3 gives -1) and an odd positive one rounds down (3 gives 1).
#include "stereo/stereo.h"

#include <cstddef>

void stereo_compute_disparity_map_unsmoothed(int width, int height, const int *disp_lower_bound,
                                             const int *disp_upper_bound, int *disp_arr)
{
    if (width <= 0 || height <= 0)
        return;
    size_t n = (size_t)width * height;
    for (size_t p = 0; p < n; p++) {
        int s = disp_lower_bound[p] + disp_upper_bound[p];
        disp_arr[p] = (int)(s * 0.5);
    }
}
