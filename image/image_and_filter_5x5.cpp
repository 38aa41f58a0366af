// image/image_and_filter_5x5.cpp: image_and_filter_5x5
//
// Erosion of a mask by the 5x5 patch clipped to the image: image_and_filter
// of radius 2. `in` may equal `out`.
#include "image/image.h"

void image_and_filter_5x5(int width, int height, const int *in, int *out)
{
    image_and_filter(width, height, in, 2, out);
}
