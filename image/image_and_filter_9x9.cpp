// image/image_and_filter_9x9.cpp: image_and_filter_9x9
//
// Erosion of a mask by the 9x9 patch clipped to the image: per axis, taps
// -1, 0, +1 and then -3, 0, +3, an AND over x-4..x+4 with six taps instead
// of nine. `in` may equal `out`.
#include "image/image.h"
#include "image/image_and_stages.h"

void image_and_filter_9x9(int width, int height, const int *in, int *out)
{
    static const image_and_stage kStages[] = {
        {IMAGE_AND_ROWS, 1, 1}, {IMAGE_AND_ROWS, 3, 1},
        {IMAGE_AND_COLS, 1, 1}, {IMAGE_AND_COLS, 3, 1},
    };
    image_and_stages(width, height, in, out, kStages,
                     (int)(sizeof kStages / sizeof kStages[0]));
}
