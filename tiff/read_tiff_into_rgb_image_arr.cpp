// tiff/read_tiff_into_rgb_image_arr.cpp: read_tiff_into_rgb_image_arr
//
// The RGBA reader with the alpha dropped; colours are never blended with a
// background, whatever their alpha.
#include "tiff/tiff_files.h"

#include <cstdlib>

void read_tiff_into_rgb_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr)
{
    int *alpha = nullptr;
    read_tiff_into_rgba_image_arr(filename, pw, ph, pimage_arr, &alpha);
    free(alpha);
}
