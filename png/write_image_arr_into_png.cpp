// png/write_image_arr_into_png.cpp: write_image_arr_into_png
//
// A grey image goes out as an RGB PNG with three equal channels (colour type 2,
// not a greyscale PNG), each sample the low 8 bits of its value. Creating,
// writing and failing are write_rows_into_png's.
#include "png/png_files.h"
#include "png/png_writer.h"

#include <png.h>

static void fill_grey_row(const void *source, int width, int y, unsigned char *row)
{
    const int *in = (const int *)source + (size_t)y * width;
    for (int x = 0; x < width; x++)   // conversion to unsigned is modulo 256
        row[3 * x + 0] = row[3 * x + 1] = row[3 * x + 2] = (unsigned char)in[x];
}

void write_image_arr_into_png(const char *filename, int width, int height, const int *image_arr,
                              const char *description)
{
    write_rows_into_png(filename, width, height, 8, PNG_COLOR_TYPE_RGB, fill_grey_row, image_arr,
                        description);
}
