// png/write_rgba_image_arr_into_png.cpp: write_rgba_image_arr_into_png
//
// An 8-bit RGBA PNG (colour type 6), four bytes per pixel: red, green, blue
// and the pixel's alpha, each the low 8 bits of its value (256 -> 0,
// -1 -> 255). Creating, writing and failing are write_rows_into_png's.
#include "png/png_files.h"
#include "png/png_writer.h"

#include <png.h>

struct rgba_arrays {
    const int *image_arr;   // 3 values per pixel
    const int *alpha_arr;   // 1 value per pixel
};

static void fill_rgba_row(const void *source, int width, int y, unsigned char *row)
{
    const rgba_arrays *arrays = (const rgba_arrays *)source;
    const int *in = arrays->image_arr + (size_t)y * width * 3;
    const int *in_alpha = arrays->alpha_arr + (size_t)y * width;
    for (int x = 0; x < width; x++) {   // conversion to unsigned is modulo 256
        row[4 * x + 0] = (unsigned char)in[3 * x + 0];
        row[4 * x + 1] = (unsigned char)in[3 * x + 1];
        row[4 * x + 2] = (unsigned char)in[3 * x + 2];
        row[4 * x + 3] = (unsigned char)in_alpha[x];
    }
}

void write_rgba_image_arr_into_png(const char *filename, int width, int height,
                                   const int *image_arr, const int *alpha_arr)
{
    const rgba_arrays arrays = {image_arr, alpha_arr};
    write_rows_into_png(filename, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, fill_rgba_row,
                        &arrays, nullptr);
}
