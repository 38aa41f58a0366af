// image/image_and_filter_5x5.cpp: image_and_filter_5x5
//
// Erosion of a mask by the 5x5 patch clipped to the image: per axis, one
// stage of taps -2..+2. `in` may equal `out`.
#include "image/image.h"
#include "image/image_and_stages.h"

void image_and_filter_5x5(int width, int height, const int *in, int *out)
{
    static const image_and_stage kStages[] = {
        {IMAGE_AND_ROWS, 1, 2}, {IMAGE_AND_COLS, 1, 2},
    };
    image_and_stages(width, height, in, out, kStages,
                     (int)(sizeof kStages / sizeof kStages[0]));
}
