// eval/eval_read_truth.cpp: eval_read_truth
//
// Unknown pixels come out as infinity whatever the file's convention (0 in an
// 8-bit image; infinity, or any non-finite value, in a PFM file).
#include "eval/eval.h"
#include "main/failure.h"

#include <cmath>
#include <limits>

void eval_read_truth(const char *filename, double scale, int *pwidth, int *pheight,
                     float **ptruth_arr)
{
    if (!(scale > 0.0) || !std::isfinite(scale))
        file_error(filename, "the truth's scale must be a positive number");
    const float unknown = std::numeric_limits<float>::infinity();
    bool pfm = false;
    eval_is_pfm(filename, &pfm);
    int width = 0, height = 0;
    float *truth_arr = nullptr;
    if (pfm) {
        read_pfm_file(filename, &width, &height, &truth_arr);
        const size_t n = (size_t)width * height;
        for (size_t p = 0; p < n; p++)
            truth_arr[p] = std::isfinite(truth_arr[p]) ? (float)(truth_arr[p] / scale) : unknown;
    } else {
        int *grey = nullptr;
        eval_read_grey_image(filename, &width, &height, &grey);
        const size_t n = (size_t)width * height;
        truth_arr = (float *)myMalloc(n * sizeof(float));
        for (size_t p = 0; p < n; p++)
            truth_arr[p] = grey[p] == 0 ? unknown : (float)(grey[p] / scale);
        free(grey);
    }
    *pwidth = width;
    *pheight = height;
    *ptruth_arr = truth_arr;
}
