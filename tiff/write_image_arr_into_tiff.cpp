// tiff/write_image_arr_into_tiff.cpp: write_image_arr_into_tiff
//
// One byte per pixel, the low 8 bits of each value (256 -> 0, -1 -> 255):
// callers pass 0..255 and nothing is clamped.
#include "tiff/tiff_files.h"
#include "main/failure.h"

void write_image_arr_into_tiff(const char *file_name, int width, int heigh, const int *image_arr,
                               const char *description)
{
    size_t count = (size_t)width * heigh;
    unsigned char *I_char = (unsigned char *)myMalloc(count);
    for (size_t i = 0; i < count; i++)
        I_char[i] = (unsigned char)image_arr[i];   // conversion to unsigned is modulo 256
    try {
        write_tiff(file_name, I_char, width, heigh, 1, description);
    } catch (const run_failure &) {   // a failed write: the copy is still ours
        free(I_char);
        throw;
    }
    free(I_char);
}
