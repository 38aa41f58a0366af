// image/image_box_filter.cpp: image_box_filter
//
// Mean over the (2r+1)x(2r+1) window around each pixel, clipped to the image.
// A summed-area table makes the cost per pixel independent of r. The table is
// complete before the first output value is written, so `in` may equal `out`.
// The table holds whole sums exactly as long as the plane holds whole numbers
// (grey levels), which is why radius 0 gives back the input unchanged.
#include "image/image.h"
#include "main/failure.h"

#include <algorithm>
#include <cassert>

void image_box_filter(int width, int height, const double *in, int radius, double *out)
{
    if (width <= 0 || height <= 0)
        return;
    assert(radius >= 0);
    double *S = (double *)myCalloc((size_t)width * height, sizeof(double));

    for (int y = 0; y < height; y++) {
        const double *row_in = in + (size_t)y * width;
        double *row = S + (size_t)y * width;
        double sum = 0.0;
        for (int x = 0; x < width; x++) {
            sum += row_in[x];
            row[x] = sum;
        }
    }
    // Row by row rather than column by column: the same additions, in order
    // along each column, with contiguous reads.
    for (int y = 1; y < height; y++) {
        const double *above = S + (size_t)(y - 1) * width;
        double *row = S + (size_t)y * width;
        for (int x = 0; x < width; x++)
            row[x] += above[x];
    }

    // A radius beyond the image clips to the image; capping it keeps x + r from overflowing.
    int r = std::min(radius, std::max(width, height));
    for (int y = 0; y < height; y++) {
        int y0 = std::max(y - r, 0);
        int y1 = std::min(y + r, height - 1);
        const double *row1 = S + (size_t)y1 * width;
        const double *row0 = y0 >= 1 ? S + (size_t)(y0 - 1) * width : nullptr;
        double *o = out + (size_t)y * width;
        for (int x = 0; x < width; x++) {
            int x0 = std::max(x - r, 0);
            int x1 = std::min(x + r, width - 1);
            double sum = row1[x1];
            if (y0 >= 1)
                sum -= row0[x1];
            if (x0 >= 1) {
                sum -= row1[x0 - 1];
                if (y0 >= 1)
                    sum += row0[x0 - 1];
            }
            o[x] = sum / (double)((x1 - x0 + 1) * (y1 - y0 + 1));
        }
    }
    free(S);
}
