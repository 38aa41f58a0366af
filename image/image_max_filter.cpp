// image/image_max_filter.cpp: image_max_filter
//
// Largest value in the (2r+1)x(2r+1) window around each pixel. Coordinates are
// clamped to the nearest edge pixel, which makes the result at the border the
// maximum over the part of the window inside the image. Output values are
// written while later pixels still read the input: `in` and `out` must differ.
// A negative radius reads nothing and leaves every output at the start value.
//
// Each output row is built in place, one window offset at a time across the
// whole row, so every pixel still sees its window in the order dy, then dx
// (which decides between equal values such as -0.0 and 0.0), while the loop
// over x runs without clamps wherever the window lies inside the row.
#include "image/image.h"

#include <algorithm>

void image_max_filter(int width, int height, const double *in, int radius, double *out)
{
    if (width <= 0 || height <= 0)
        return;
    // Columns [inner_from, inner_to) need no clamping for any dx.
    int inner_from = std::clamp(radius, 0, width);
    int inner_to = std::max(width - std::max(radius, 0), inner_from);
    for (int y = 0; y < height; y++) {
        double *o = out + (size_t)y * width;
        std::fill(o, o + width, -1e32);
        for (int dy = -radius; dy <= radius; dy++) {
            const double *row = in + (size_t)std::clamp(y + dy, 0, height - 1) * width;
            for (int dx = -radius; dx <= radius; dx++) {
                for (int x = 0; x < inner_from; x++) {
                    double v = row[std::clamp(x + dx, 0, width - 1)];
                    o[x] = v > o[x] ? v : o[x];
                }
                for (int x = inner_from; x < inner_to; x++) {
                    double v = row[x + dx];
                    o[x] = v > o[x] ? v : o[x];
                }
                for (int x = inner_to; x < width; x++) {
                    double v = row[std::clamp(x + dx, 0, width - 1)];
                    o[x] = v > o[x] ? v : o[x];
                }
            }
        }
    }
}
