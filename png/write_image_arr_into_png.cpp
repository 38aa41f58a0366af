// png/write_image_arr_into_png.cpp: write_image_arr_into_png
//
// A grey image goes out as an RGB PNG with three equal channels (colour type 2,
// not a greyscale PNG), through a temporary RGB copy.
#include "png/png_files.h"
#include "main/failure.h"

void write_image_arr_into_png(const char *filename, int width, int height, const int *image_arr)
{
    size_t npixels = (size_t)width * height;
    int *rgb = (int *)myMalloc(npixels * 3 * sizeof(int));
    for (size_t i = 0; i < npixels; i++)
        rgb[3 * i + 0] = rgb[3 * i + 1] = rgb[3 * i + 2] = image_arr[i];
    try {
        write_rgb_image_arr_into_png(filename, width, height, rgb);
    } catch (const run_failure &) {   // a failed write: the copy is still ours
        free(rgb);
        throw;
    }
    free(rgb);
}
