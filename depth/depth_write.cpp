// depth/depth_write.cpp: depth_write
#include "depth/depth.h"
#include "main/failure.h"
#include "pfm/pfm_files.h"

#include <cmath>
#include <cstdlib>
#include <limits>

void depth_write(const char *filename, depth_kind kind, const vorex_camera *camera, int width,
                 int height, const float *disp_arr)
{
    // Pixels with no depth are NaN in a .npy file and infinity in a PFM, the same unknown that
    // eval's PFM truths use.
    const float unknown = kind == DEPTH_NPY ? std::numeric_limits<float>::quiet_NaN()
                                            : std::numeric_limits<float>::infinity();
    float *depth_arr = (float *)myMalloc((size_t)width * height * sizeof(float));
    depth_of(camera, width, height, disp_arr, unknown, depth_arr);
    // A run_failure from the writer frees the depths before it is thrown on, so the buffer is
    // released on that path too.
    try {
        if (kind == DEPTH_NPY)
            write_npy_file(filename, width, height, depth_arr);
        else
            write_pfm_file(filename, width, height, depth_arr, 1);
    } catch (const run_failure &) {
        free(depth_arr);
        throw;
    }
    free(depth_arr);
}
