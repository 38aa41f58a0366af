// png/read_png_into_rgb_image_arr.cpp: read_png_into_rgb_image_arr
//
// The RGBA reader with the alpha dropped: colours stay as the file stores
// them and are never blended with a background.
#include "png/png_files.h"

#include <cstdlib>

void read_png_into_rgb_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr)
{
    read_png_into_rgba_image_arr(filename, pw, ph, pimage_arr, nullptr);
}
