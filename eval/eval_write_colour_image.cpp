// eval/eval_write_colour_image.cpp: eval_write_colour_image
//
// The library's picture of a map (image/image.h), as a PNG.
#include "eval/eval.h"
#include "image/image.h"
#include "main/failure.h"
#include "png/png_files.h"

void eval_write_colour_image(const char *filename, int width, int height, const float *disp_arr,
                             double lo, double hi)
{
    int out_width = 0, out_height = 0;
    int *rgb = nullptr;
    image_colour_map(width, height, disp_arr, lo, hi, &out_width, &out_height, &rgb);
    try {
        write_rgb_image_arr_into_png(filename, out_width, out_height, rgb);
    } catch (const run_failure &) {   // a failed write: the picture is still ours
        free(rgb);
        throw;
    }
    free(rgb);
}
