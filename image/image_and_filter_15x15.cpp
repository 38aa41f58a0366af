// image/image_and_filter_15x15.cpp: image_and_filter_15x15
//
// Erosion of a mask by the 15x15 patch clipped to the image: per axis, taps
// -2..+2 and then -5, 0, +5, an AND over x-7..x+7. `in` may equal `out`.
#include "image/image.h"
#include "image/image_and_stages.h"

void image_and_filter_15x15(int width, int height, const int *in, int *out)
{
    static const image_and_stage kStages[] = {
        {IMAGE_AND_ROWS, 1, 2}, {IMAGE_AND_ROWS, 5, 1},
        {IMAGE_AND_COLS, 1, 2}, {IMAGE_AND_COLS, 5, 1},
    };
    image_and_stages(width, height, in, out, kStages,
                     (int)(sizeof kStages / sizeof kStages[0]));
}
