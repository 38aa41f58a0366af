// run/vorex_grey_map.cpp: vorex_grey_map
#include "image/image.h"

void vorex_grey_map(int width, int height, const int *disp_arr, int min_d1, int max_d1,
                    int *grey_arr)
{
    image_normalize(disp_arr, grey_arr, width * height, min_d1, max_d1);
}
