// eval/eval_read_truth.cpp: eval_read_truth
//
// Unknown pixels come out as infinity whatever the file's convention (0 in an
// 8-bit image or a 16-bit PNG; infinity, or any non-finite value, in a PFM
// file). A 16-bit PNG is told by its depth alone: the 8-bit reader would
// narrow its samples, and disparity x 256 is how such truths are published.
#include "eval/eval.h"
#include "main/failure.h"
#include "run/image_format.h"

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
    image_format format = FORMAT_NONE;
    int bit_depth = 0;
    if (!pfm)
        image_format_of(filename, &format);
    if (format == FORMAT_PNG)
        eval_png_bit_depth(filename, &bit_depth);
    if (pfm || bit_depth == 16) {
        if (pfm)
            read_pfm_file(filename, &width, &height, &truth_arr);
        else
            eval_read_png16(filename, unknown, &width, &height, &truth_arr);
        const size_t n = (size_t)width * height;
        for (size_t p = 0; p < n; p++)
            truth_arr[p] = std::isfinite(truth_arr[p]) ? (float)(truth_arr[p] / scale) : unknown;
    } else {
        int *grey = nullptr;
        eval_read_grey_image(filename, &width, &height, &grey);
        const size_t n = (size_t)width * height;
        try {
            truth_arr = (float *)myMalloc(n * sizeof(float));
        } catch (const run_failure &) {
            free(grey);
            throw;
        }
        for (size_t p = 0; p < n; p++)
            truth_arr[p] = grey[p] == 0 ? unknown : (float)(grey[p] / scale);
        free(grey);
    }
    *pwidth = width;
    *pheight = height;
    *ptruth_arr = truth_arr;
}
