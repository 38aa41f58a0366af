// stereo/stereo_compute_confidence_map.cpp: stereo_compute_confidence_map
//
// How narrow each pixel's bound interval is against the search range: 255
// when the bounds coincide, 0 when they span the range, linear in between.
// A value outside 0..255 means the bounds broke their guarantee and ends the
// run. An empty range (max_d1 == min_d1) has no width to divide by: a pixel
// whose bounds coincide gets 255 and any other 0.
#include "stereo/stereo.h"
#include "main/failure.h"

void stereo_compute_confidence_map(int width, int height, int min_d1, int max_d1,
                                   const int *disp_lower_bound, const int *disp_upper_bound,
                                   int *conf_arr)
{
    if (width <= 0 || height <= 0)
        return;
    size_t n = (size_t)width * height;
    int R = max_d1 - min_d1;
    for (size_t p = 0; p < n; p++) {
        int w = disp_upper_bound[p] - disp_lower_bound[p];
        if (R == 0) {
            conf_arr[p] = w == 0 ? 255 : 0;
            continue;
        }
        int c = (int)((1.0 - (double)w / (double)R) * 255.0);
        if (c < 0)
            error_handler("stereo_compute_confidence_map");
        if (c > 255)
            error_handler("stereo_compute_confidence_map");
        conf_arr[p] = c;
    }
}
