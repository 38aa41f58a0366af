// run/vorex_free_image.cpp: vorex_free_image
#include "vorex.h"

#include <cstdlib>

void vorex_free_image(int *image_arr)
{
    // Released with free, so a null pointer does nothing.
    free(image_arr);
}
