// image/image_and_filter_9x9.cpp: image_and_filter_9x9
//
// Erosion of a mask by the 9x9 patch clipped to the image, done separably: per
// axis, taps -1, 0, +1 and then -3, 0, +3 (an AND over x-4..x+4). A tap beyond
// the edge is clamped to the edge pixel, which leaves the AND over the clipped
// window unchanged. The stages alternate between the output and one scratch
// mask, and the first stage reads the whole input before the output is
// written, so `in` may equal `out`.
#include "image/image.h"
#include "main/failure.h"

#include <algorithm>

// AND of the 2m+1 taps -m*step..m*step around column x of row s, clamped to the row.
static int and_clamped(const int *s, int width, int x, int step, int m)
{
    int v = 1;
    for (int k = -m; k <= m; k++)
        v &= s[std::clamp(x + k * step, 0, width - 1)] != 0;
    return v;
}

// Horizontal stage, taps -m*step..m*step (m is 1 or 2). Only the border
// columns need clamping; the interior loop runs without branches.
static void and_rows(int width, int height, const int *src, int *dst, int step, int m)
{
    int reach = m * step;
    for (int y = 0; y < height; y++) {
        const int *s = src + (size_t)y * width;
        int *o = dst + (size_t)y * width;
        int x = 0;
        for (; x < width && x < reach; x++)
            o[x] = and_clamped(s, width, x, step, m);
        if (m == 1) {
            for (; x < width - reach; x++)
                o[x] = (s[x - step] != 0) & (s[x] != 0) & (s[x + step] != 0);
        } else {
            for (; x < width - reach; x++)
                o[x] = (s[x - 2 * step] != 0) & (s[x - step] != 0) & (s[x] != 0) &
                       (s[x + step] != 0) & (s[x + 2 * step] != 0);
        }
        for (; x < width; x++)
            o[x] = and_clamped(s, width, x, step, m);
    }
}

// Vertical stage, taps -m*step..m*step (m is 1 or 2): the clamped rows are
// picked once per output row, so the loop over x reads contiguous rows.
static void and_cols(int width, int height, const int *src, int *dst, int step, int m)
{
    for (int y = 0; y < height; y++) {
        const int *r[5];
        for (int k = -m; k <= m; k++)
            r[k + m] = src + (size_t)std::clamp(y + k * step, 0, height - 1) * width;
        int *o = dst + (size_t)y * width;
        if (m == 1) {
            for (int x = 0; x < width; x++)
                o[x] = (r[0][x] != 0) & (r[1][x] != 0) & (r[2][x] != 0);
        } else {
            for (int x = 0; x < width; x++)
                o[x] = (r[0][x] != 0) & (r[1][x] != 0) & (r[2][x] != 0) & (r[3][x] != 0) &
                       (r[4][x] != 0);
        }
    }
}

void image_and_filter_9x9(int width, int height, const int *in, int *out)
{
    if (width <= 0 || height <= 0)
        return;
    int *scratch = (int *)myCalloc((size_t)width * height, sizeof(int));
    and_rows(width, height, in, scratch, 1, 1);
    and_rows(width, height, scratch, out, 3, 1);
    and_cols(width, height, out, scratch, 1, 1);
    and_cols(width, height, scratch, out, 3, 1);
    free(scratch);
}
