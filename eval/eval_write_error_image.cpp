// eval/eval_write_error_image.cpp: eval_write_error_image
//
// One colour per band of |error|, the bands being the thresholds of the
// scores, so the picture shows where each figure's bad pixels are:
//   black      unknown truth (not scored)
//   magenta    invalid map value (not finite)
//   dark blue  <= 0.5      light blue  <= 1      pale yellow <= 2
//   orange     <= 4        red         > 4
#include "eval/eval.h"
#include "main/failure.h"
#include "png/png_files.h"

#include <cmath>

static const int kBandColour[EVAL_THRESHOLDS + 1][3] = {
    {49, 54, 149}, {116, 173, 209}, {254, 224, 144}, {244, 109, 67}, {165, 0, 38},
};
static const int kUnknown[3] = {0, 0, 0};
static const int kInvalid[3] = {255, 0, 255};

void eval_write_error_image(const char *filename, int width, int height, const float *disp_arr,
                            const float *truth_arr)
{
    const size_t n = (size_t)width * height;
    int *rgb = (int *)myMalloc(n * 3 * sizeof(int));
    for (size_t p = 0; p < n; p++) {
        const int *colour;
        if (!std::isfinite(truth_arr[p])) {
            colour = kUnknown;
        } else if (!std::isfinite(disp_arr[p])) {
            colour = kInvalid;
        } else {
            double e = std::fabs((double)disp_arr[p] - (double)truth_arr[p]);
            int band = 0;
            while (band < EVAL_THRESHOLDS && e > EVAL_THRESHOLD[band])
                band++;
            colour = kBandColour[band];
        }
        for (int c = 0; c < 3; c++)
            rgb[3 * p + c] = colour[c];
    }
    write_rgb_image_arr_into_png(filename, width, height, rgb);
    free(rgb);
}
