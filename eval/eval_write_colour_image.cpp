// eval/eval_write_colour_image.cpp: eval_write_colour_image
//
// Viridis, sampled at ten evenly spaced points and interpolated linearly:
// perceptually uniform and readable in grey or by colour-blind viewers, so
// equal steps of disparity look like equal steps of colour.
#include "eval/eval.h"
#include "main/failure.h"
#include "png/png_files.h"

#include <cmath>

static const int VIRIDIS_POINTS = 10;
static const double kViridis[VIRIDIS_POINTS][3] = {
    {68, 1, 84},    {72, 40, 120},  {62, 74, 137},  {49, 104, 142}, {38, 130, 142},
    {31, 158, 137}, {53, 183, 121}, {109, 205, 89}, {180, 222, 44}, {253, 231, 37},
};

void eval_write_colour_image(const char *filename, int width, int height, const float *disp_arr,
                             double lo, double hi)
{
    const size_t n = (size_t)width * height;
    int *rgb = (int *)myMalloc(n * 3 * sizeof(int));
    const double span = hi > lo ? hi - lo : 1.0;
    for (size_t p = 0; p < n; p++) {
        if (!std::isfinite(disp_arr[p])) {
            rgb[3 * p] = rgb[3 * p + 1] = rgb[3 * p + 2] = 0;
            continue;
        }
        double t = ((double)disp_arr[p] - lo) / span;
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
        double s = t * (VIRIDIS_POINTS - 1);
        int i = (int)s;
        if (i > VIRIDIS_POINTS - 2)
            i = VIRIDIS_POINTS - 2;
        double f = s - i;
        for (int c = 0; c < 3; c++)
            rgb[3 * p + c] = (int)std::lround(kViridis[i][c] + f * (kViridis[i + 1][c] - kViridis[i][c]));
    }
    write_rgb_image_arr_into_png(filename, width, height, rgb);
    free(rgb);
}
