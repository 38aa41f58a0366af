// png/write_rgb_image_arr_into_png.cpp: write_rgb_image_arr_into_png
//
// An 8-bit RGB PNG (colour type 2), three bytes per pixel, each the low 8 bits
// of its value (256 -> 0, -1 -> 255). Creating, writing and failing are
// write_rows_into_png's.
#include "png/png_files.h"
#include "png/png_writer.h"

#include <png.h>

static void fill_rgb_row(const void *source, int width, int y, unsigned char *row)
{
    const int *in = (const int *)source + (size_t)y * width * 3;
    for (int i = 0; i < width * 3; i++)
        row[i] = (unsigned char)in[i];   // conversion to unsigned is modulo 256
}

void write_rgb_image_arr_into_png(const char *filename, int width, int height, const int *image_arr,
                                  output_held *held)
{
    write_rows_into_png(filename, width, height, 8, PNG_COLOR_TYPE_RGB, fill_rgb_row, image_arr,
                        nullptr, held);
}

void write_rgb_image_arr_into_png(const char *filename, int width, int height, const int *image_arr)
{
    write_rgb_image_arr_into_png(filename, width, height, image_arr, nullptr);
}
