// run/vorex_grey_map.cpp: vorex_grey_map
#include "image/image.h"

void vorex_grey_map(int width, int height, const int *disp_arr, int min_d1, int max_d1,
                    int *grey_arr)
{
    if (width < 1 || height < 1 || (long long)width * height > VOREX_MAX_PIXELS)
        return;  // no map holds that many pixels, nor none
    image_normalize(disp_arr, grey_arr, width * height, min_d1, max_d1);
}
