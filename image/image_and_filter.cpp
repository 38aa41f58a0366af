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
#include "main/owned.h"

#include <algorithm>

static const int STRIP = 32;  // rows or columns turned round together

void image_and_filter(int width, int height, const int *in, int radius, int *out)
{
    if (radius < 0)
        error_handler("image_and_filter");
    if (width <= 0 || height <= 0)
        return;
    const int rx = std::min(radius, width - 1), ry = std::min(radius, height - 1);
    const size_t column_room = (size_t)height + 2 * (size_t)ry;  // one column of the copy
    const owned<uint8_t> columns_owned = owned_malloc<uint8_t>((size_t)width * column_room);
    const owned<uint8_t> row_owned = owned_malloc<uint8_t>((size_t)width + 2 * (size_t)rx);
    const owned<uint8_t> block_owned =
        owned_malloc<uint8_t>((size_t)STRIP * std::max(width, height));
    // Bare views for the loops: a byte store may alias anything, the owners too.
    uint8_t *const columns = columns_owned.get(), *const row = row_owned.get(),
                   *const block = block_owned.get();
    // A strip of rows at a time, turned into columns together: row by row,
    // each row's bytes would land a column apart.
    for (int y0 = 0; y0 < height; y0 += STRIP) {
        const int n = std::min(STRIP, height - y0);
        for (int r = 0; r < n; r++) {
            const int *s = in + (size_t)(y0 + r) * width;
            for (int x = 0; x < width; x++)
                row[rx + x] = s[x] != 0;
            image_and_row(row + rx, width, rx, block + (size_t)r * width);
        }
        for (int x = 0; x < width; x++) {
            uint8_t *column = columns + (size_t)x * column_room + ry + y0;
            for (int r = 0; r < n; r++)
                column[r] = block[(size_t)r * width + x];
        }
    }
    // Likewise a strip of columns at a time, written back row by row.
    for (int x0 = 0; x0 < width; x0 += STRIP) {
        const int n = std::min(STRIP, width - x0);
        for (int c = 0; c < n; c++)
            image_and_row(columns + (size_t)(x0 + c) * column_room + ry, height, ry,
                          block + (size_t)c * height);
        for (int y = 0; y < height; y++) {
            int *o = out + (size_t)y * width + x0;
            for (int c = 0; c < n; c++)
                o[c] = block[(size_t)c * height + y];
        }
    }
}
