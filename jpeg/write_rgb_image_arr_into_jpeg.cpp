// jpeg/write_rgb_image_arr_into_jpeg.cpp: write_rgb_image_arr_into_jpeg
//
// Three components from an RGB image array, each sample the low 8 bits of its
// value (256 -> 0, -1 -> 255). Creating, writing and failing are
// write_rows_into_jpeg's.
#include "jpeg/jpeg_files.h"
#include "jpeg/jpeg_writer.h"

#include <cstddef>

static void fill_rgb_row(const void *source, int width, int y, unsigned char *row)
{
    const int *in = (const int *)source + (size_t)y * width * 3;
    for (int i = 0; i < 3 * width; i++)
        row[i] = (unsigned char)in[i];   // conversion to unsigned is modulo 256
}

void write_rgb_image_arr_into_jpeg(const char *filename, int width, int height,
                                   const int *image_arr)
{
    write_rows_into_jpeg(filename, width, height, fill_rgb_row, image_arr, nullptr);
}
