// tiff/read_tiff_into_image_alpha_arr.cpp: read_tiff_into_image_alpha_arr
//
// Grey value of a pixel = luma 0.2989 R + 0.587 G + 0.114 B, rounded to
// nearest. The weights add up to 0.9999, so truncation would turn grey level v
// into v - 1; rounding gives a grey file's own levels back exactly, and a
// colour pixel its usual luminance. The alpha array is the file's alpha, as
// libtiff renders it.
#include "tiff/tiff_files.h"
#include "main/failure.h"

static int luma(const int *rgb)
{
    double y = 0.2989 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    return (int)(y + 0.5);   // y >= 0, so this rounds to nearest
}

void read_tiff_into_image_alpha_arr(const char *filename, int *pw, int *ph, int **pimage_arr,
                                    int **palpha_arr)
{
    int width = 0, height = 0;
    int *rgb = nullptr, *alpha = nullptr;
    read_tiff_into_rgba_image_arr(filename, &width, &height, &rgb, &alpha);

    size_t npixels = (size_t)width * height;
    int *grey = nullptr;
    try {
        grey = (int *)myMalloc(npixels * sizeof(int));
    } catch (const run_failure &) {
        free(rgb);
        free(alpha);
        throw;
    }
    for (size_t p = 0; p < npixels; p++)
        grey[p] = luma(rgb + 3 * p);
    free(rgb);

    *pw = width;
    *ph = height;
    *pimage_arr = grey;
    *palpha_arr = alpha;
}
