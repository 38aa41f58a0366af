// eval/eval_read_png16.cpp: eval_read_png16
//
// The tool's 16-bit maps and the truths published the same way (KITTI's)
// share one convention: a stored value v > 0 is the disparity v / 256, and 0
// is a pixel without one.
#include "eval/eval.h"
#include "main/failure.h"
#include "png/png_files.h"

void eval_read_png16(const char *filename, float none, int *pwidth, int *pheight,
                     float **pdisp_arr)
{
    int width = 0, height = 0;
    int *values = nullptr;
    read_png_into_grey16_image_arr(filename, &width, &height, &values);
    const size_t n = (size_t)width * height;
    float *disp_arr = nullptr;
    try {
        disp_arr = (float *)myMalloc(n * sizeof(float));
    } catch (const run_failure &) {
        free(values);
        throw;
    }
    for (size_t p = 0; p < n; p++)
        disp_arr[p] = values[p] == 0 ? none : (float)(values[p] / 256.0);
    free(values);
    *pwidth = width;
    *pheight = height;
    *pdisp_arr = disp_arr;
}
