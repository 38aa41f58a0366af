// run/vorex_write_colour.cpp: vorex_write_colour
//
// A reversed range would draw the scale upside down with the colours of a
// range of one, and an infinite end makes every colour not a number: both
// are refused rather than drawn.
#include "image/image.h"
#include "main/failure.h"
#include "png/png_files.h"

#include <cmath>
#include <cstdlib>

void vorex_write_colour(const char *filename, int width, int height, const float *disp_arr,
                        double lo, double hi, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is written
    int *rgb_arr = nullptr;
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_write_colour", {{filename, "filename"}, {disp_arr, "disp_arr"}});
        image_format format;
        image_format_of(filename, &format);
        if (format != FORMAT_PNG)
            failure_throw(VOREX_FAILURE_REQUEST, 2,
                          "%.300s: a colour picture is a PNG: the name must end in .png",
                          filename);
        if (width < 1 || height < 1 || (long long)width * height > VOREX_MAX_PIXELS)
            failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: a map of %d x %d pixels cannot be "
                          "pictured", filename, width, height);
        if (!std::isfinite(lo) || !std::isfinite(hi))
            failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: the range %g..%g is not finite",
                          filename, lo, hi);
        if (lo > hi)
            failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: the range %g..%g is reversed: lo "
                          "must not be above hi", filename, lo, hi);
        int out_width = 0, out_height = 0;
        image_colour_map(width, height, disp_arr, lo, hi, &out_width, &out_height, &rgb_arr);
        write_rgb_image_arr_into_png(filename, out_width, out_height, rgb_arr);
    });
    free(rgb_arr);
}
