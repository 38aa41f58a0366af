// image/image_and_filter_check.cpp: image_and_filter_check
//
// Verifies a patch AND filter's output by scanning the clipped window of every
// pixel directly. It serves all four filters, being given the radius, and
// reports under the name "image_and_filter_9x9" whichever one it checks; the
// first wrong pixel ends the run. Unlike the filters, it insists on 0/1 input.
#include "image/image.h"
#include "main/failure.h"

#include <algorithm>

void image_and_filter_check(int width, int height, const int *in, const int *out, int radius)
{
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int v = out[(size_t)y * width + x];
            if (v != 0 && v != 1)
                error_handler("image_and_filter_9x9");
            int zeros = 0;
            for (int yy = std::max(y - radius, 0); yy <= std::min(y + radius, height - 1); yy++) {
                for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, width - 1); xx++) {
                    int u = in[(size_t)yy * width + xx];
                    if (u != 0 && u != 1)
                        error_handler("image_and_filter_9x9");
                    zeros += u == 0;
                }
            }
            if ((zeros == 0 && v == 0) || (zeros > 0 && v == 1))
                error_handler("image_and_filter_9x9");
        }
    }
}
