// image/image_and_filter_15x15.cpp: image_and_filter_15x15
//
// Erosion of a mask by the 15x15 patch clipped to the image: image_and_filter
// of radius 7. `in` may equal `out`.
#include "image/image.h"

void image_and_filter_15x15(int width, int height, const int *in, int *out)
{
    image_and_filter(width, height, in, 7, out);
}
