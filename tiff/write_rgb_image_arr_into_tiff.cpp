// tiff/write_rgb_image_arr_into_tiff.cpp: write_rgb_image_arr_into_tiff
//
// Four bytes per pixel: red, green, blue, each the low 8 bits of its value,
// and 255 in the fourth.
#include "tiff/tiff_files.h"
#include "main/failure.h"

void write_rgb_image_arr_into_tiff(const char *file_name, int width, int heigh,
                                   const int *image_arr)
{
    size_t count = (size_t)width * heigh * 4;
    unsigned char *I_char = (unsigned char *)myMalloc(count);
    for (size_t i = 0; i < count; i++) {
        size_t p = i / 4, s = i % 4;
        I_char[i] = s < 3 ? (unsigned char)image_arr[3 * p + s] : 255;
    }
    try {
        write_tiff(file_name, I_char, width, heigh, 4);
    } catch (const run_failure &) {   // a failed write: the copy is still ours
        free(I_char);
        throw;
    }
    free(I_char);
}
