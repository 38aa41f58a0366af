// jpeg/write_image_arr_into_jpeg.cpp: write_image_arr_into_jpeg
//
// A grey image goes out as a three-component colour JPEG with equal channels,
// not a one-component greyscale JPEG, each sample the low 8 bits of its value.
#include "jpeg/jpeg_files.h"
#include "jpeg/jpeg_writer.h"

#include <cstddef>

static void fill_grey_row(const void *source, int width, int y, unsigned char *row)
{
    const int *in = (const int *)source + (size_t)y * width;
    for (int x = 0; x < width; x++)   // conversion to unsigned is modulo 256
        row[3 * x + 0] = row[3 * x + 1] = row[3 * x + 2] = (unsigned char)in[x];
}

void write_image_arr_into_jpeg(const char *filename, int width, int height, const int *image_arr,
                               const char *description)
{
    write_rows_into_jpeg(filename, width, height, fill_grey_row, image_arr, description);
}
