// image/image_min_filter.cpp: image_min_filter
//
// Smallest value in the (2r+1)x(2r+1) window around each pixel. Coordinates are
// clamped to the nearest edge pixel, which makes the result at the border the
// minimum over the part of the window inside the image. Output values are
// written while later pixels still read the input: `in` and `out` must differ.
// A negative radius reads nothing and leaves every output at the start value.
#include "image/image.h"

#include <algorithm>

void image_min_filter(int width, int height, const double *in, int radius, double *out)
{
    for (int y = 0; y < height; y++) {
        double *o = out + (size_t)y * width;
        for (int x = 0; x < width; x++) {
            double m = 1e32;
            for (int dy = -radius; dy <= radius; dy++) {
                int yy = std::clamp(y + dy, 0, height - 1);
                const double *row = in + (size_t)yy * width;
                for (int dx = -radius; dx <= radius; dx++) {
                    double v = row[std::clamp(x + dx, 0, width - 1)];
                    if (v < m)
                        m = v;
                }
            }
            o[x] = m;
        }
    }
}
