// png/write_image_arr_into_png16.cpp: write_image_arr_into_png16
//
// A 16-bit greyscale PNG (colour type 0, bit depth 16), the form in which
// driving benchmarks keep disparities times 256 with 0 for no value. Each
// value is clamped to 0..65535 and stored most significant byte first, as
// PNG requires. Creating, writing and failing are write_rows_into_png's.
#include "png/png_files.h"
#include "png/png_writer.h"

#include <png.h>

static void fill_grey16_row(const void *source, int width, int y, unsigned char *row)
{
    const int *in = (const int *)source + (size_t)y * width;
    for (int x = 0; x < width; x++) {
        int v = in[x] < 0 ? 0 : (in[x] > 65535 ? 65535 : in[x]);
        row[2 * x] = (unsigned char)(v >> 8);
        row[2 * x + 1] = (unsigned char)(v & 0xff);
    }
}

void write_image_arr_into_png16(const char *filename, int width, int height, const int *image_arr,
                                const char *description)
{
    write_rows_into_png(filename, width, height, 16, PNG_COLOR_TYPE_GRAY, fill_grey16_row,
                        image_arr, description);
}
