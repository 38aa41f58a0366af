// image/image_and_filter.cpp: image_and_filter
//
// Erosion of a mask by the (2r+1)x(2r+1) patch clipped to the image, as two
// passes of image_and_row: along each row, into a transposed byte copy whose
// rows are the columns (with room for image_and_row on either side), then
// along those. The whole input is read by the first pass, so `in` may equal
// `out`. A radius beyond the image along an axis clips to the whole axis
// there, which is what radius (side - 1) gives.
#include "image/image.h"
#include "main/failure.h"

#include <algorithm>

void image_and_filter(int width, int height, const int *in, int radius, int *out)
{
    if (radius < 0)
        error_handler("image_and_filter");
    if (width <= 0 || height <= 0)
        return;
    const int rx = std::min(radius, width - 1), ry = std::min(radius, height - 1);
    const size_t column_room = (size_t)height + 2 * (size_t)ry;  // one column of the copy
    const size_t longest = (size_t)std::max(width, height);
    // Everything made here, released in one place when an allocation fails the run.
    uint8_t *columns = nullptr, *row = nullptr, *across = nullptr;
    try {
        columns = (uint8_t *)myMalloc((size_t)width * column_room);
        row = (uint8_t *)myMalloc((size_t)width + 2 * (size_t)rx);
        across = (uint8_t *)myMalloc(longest);
    } catch (...) {
        free(columns), free(row), free(across);
        throw;
    }
    for (int y = 0; y < height; y++) {
        const int *s = in + (size_t)y * width;
        for (int x = 0; x < width; x++)
            row[rx + x] = s[x] != 0;
        image_and_row(row + rx, width, rx, across);
        for (int x = 0; x < width; x++)
            columns[(size_t)x * column_room + ry + y] = across[x];
    }
    for (int x = 0; x < width; x++) {
        image_and_row(columns + (size_t)x * column_room + ry, height, ry, across);
        for (int y = 0; y < height; y++)
            out[(size_t)y * width + x] = across[y];
    }
    free(columns);
    free(row);
    free(across);
}
