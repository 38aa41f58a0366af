// tiff/write_rgba_image_arr_into_tiff.cpp: write_rgba_image_arr_into_tiff
//
// Four bytes per pixel: red, green, blue and the pixel's alpha, each the low
// 8 bits of its value. write_tiff declares no ExtraSamples tag: libtiff
// warns on reading such a file and takes the fourth sample as associated
// alpha, so the colours and the alpha come back as written.
#include "tiff/tiff_files.h"
#include "main/failure.h"

void write_rgba_image_arr_into_tiff(const char *file_name, int width, int heigh,
                                    const int *image_arr, const int *alpha_arr)
{
    size_t count = (size_t)width * heigh * 4;
    unsigned char *I_char = (unsigned char *)myMalloc(count);
    for (size_t i = 0; i < count; i++) {
        size_t p = i / 4, s = i % 4;
        I_char[i] = (unsigned char)(s < 3 ? image_arr[3 * p + s] : alpha_arr[p]);
    }
    try {
        write_tiff(file_name, I_char, width, heigh, 4);
    } catch (const run_failure &) {   // a failed write: the copy is still ours
        free(I_char);
        throw;
    }
    free(I_char);
}
