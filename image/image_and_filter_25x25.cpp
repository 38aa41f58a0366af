// image/image_and_filter_25x25.cpp: image_and_filter_25x25
//
// Erosion of a mask by the 25x25 patch clipped to the image: image_and_filter
// of radius 12. `in` may equal `out`.
#include "image/image.h"

void image_and_filter_25x25(int width, int height, const int *in, int *out)
{
    image_and_filter(width, height, in, 12, out);
}
