// image/image_and_filter_9x9.cpp: image_and_filter_9x9
//
// Erosion of a mask by the 9x9 patch clipped to the image: image_and_filter
// of radius 4. `in` may equal `out`.
#include "image/image.h"

void image_and_filter_9x9(int width, int height, const int *in, int *out)
{
    image_and_filter(width, height, in, 4, out);
}
