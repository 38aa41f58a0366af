// image/image_and_row.cpp: image_and_row
//
// The patch AND of the whole system, one row at a time: the bounds search
// runs it on every row of every disparity's match mask, and the mask filters
// run it along rows and then along columns. The window never needs clamping:
// the edge values are copied into the room the caller leaves around the row,
// which leaves every clipped window's AND as it is.
#include "image/image.h"
#include "main/failure.h"

#include <algorithm>

// out[x] = row[x - r] & ... & row[x + r]. R >= 0 makes r a constant, so that
// the taps unroll and the loop over x runs on whole vectors; R < 0 takes it
// from `radius`. The pragma unrolls all 24 taps of radius 12, which GCC's own
// limit of 16 left as a loop at 2.5 times the time per pixel.
template <int R>
static void and_window(const uint8_t *__restrict row, int width, int radius,
                       uint8_t *__restrict out)
{
    const int r = R >= 0 ? R : radius;
    const uint8_t *first = row - r;
    for (int x = 0; x < width; x++) {
        uint8_t v = first[x];
#pragma GCC unroll 32
        for (int t = 1; t <= 2 * r; t++)
            v &= first[x + t];
        out[x] = v;
    }
}

void image_and_row(uint8_t *row, int width, int radius, uint8_t *out)
{
    if (radius < 0)
        error_handler("image_and_row");
    if (width <= 0)
        return;
    std::fill(row - radius, row, row[0]);
    std::fill(row + width, row + width + radius, row[width - 1]);
    switch (radius) {  // the bounds search's radii
    case 0: and_window<0>(row, width, 0, out); break;
    case 2: and_window<2>(row, width, 2, out); break;
    case 4: and_window<4>(row, width, 4, out); break;
    case 7: and_window<7>(row, width, 7, out); break;
    case 12: and_window<12>(row, width, 12, out); break;
    default: and_window<-1>(row, width, radius, out); break;
    }
}
