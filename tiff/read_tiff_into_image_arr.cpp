// tiff/read_tiff_into_image_arr.cpp: read_tiff_into_image_arr
//
// The grey-and-alpha reader with the alpha dropped; the grey value of a colour
// pixel is its rounded luma (see read_tiff_into_image_alpha_arr).
#include "tiff/tiff_files.h"

#include <cstdlib>

void read_tiff_into_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr)
{
    int *alpha = nullptr;
    read_tiff_into_image_alpha_arr(filename, pw, ph, pimage_arr, &alpha);
    free(alpha);
}
