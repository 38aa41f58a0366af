// depth/depth_of.cpp: depth_of
//
// In double, rounded once to float: the product of a baseline in
// millimetres and a focal length in thousands of pixels is far beyond a
// float's exact integers.
#include "depth/depth.h"

#include <cmath>
#include <cstddef>

void depth_of(const vorex_camera *camera, int width, int height, const float *disp_arr,
              float unknown, float *depth_arr)
{
    const double numerator = camera->baseline * camera->focal;
    const size_t n = (size_t)width * height;
    for (size_t p = 0; p < n; p++) {
        const double shifted = (double)disp_arr[p] + camera->doffs;
        const float z = (float)(numerator / shifted);
        // A depth beyond a float's range, or below its least value, is no depth.
        depth_arr[p] = std::isfinite(disp_arr[p]) && shifted > 0.0 && std::isfinite(z) && z > 0.0f
                           ? z : unknown;
    }
}
