// run/vorex_grey_map.cpp: vorex_grey_map
//
// The tool's 8-bit map of the same disparities: image_normalize's formula,
// its differences taken in 64 bits, so that no values from a caller - a
// range wider than an int, disparities outside it - overflow. A disparity
// outside the range, which no run's map holds, is taken as the nearer end.
#include "image/image.h"

#include <algorithm>

void vorex_grey_map(int width, int height, const int *disp_arr, int min_d1, int max_d1,
                    int *grey_arr)
{
    if (disp_arr == nullptr || grey_arr == nullptr)
        return;  // nothing to read, or nowhere to write
    if (width < 1 || height < 1 || (long long)width * height > VOREX_MAX_PIXELS)
        return;  // no map holds that many pixels, nor none
    const int count = width * height;
    if (max_d1 == min_d1) {
        std::fill(grey_arr, grey_arr + count, 0);  // as image_normalize: no finite quotient
        return;
    }
    const int lo = std::min(min_d1, max_d1), hi = std::max(min_d1, max_d1);
    const double range = (double)((long long)max_d1 - min_d1);
    for (int i = 0; i < count; i++) {
        const long long d = std::clamp(disp_arr[i], lo, hi);
        grey_arr[i] = (int)((double)(d - min_d1) / range * 255.0);
    }
}
