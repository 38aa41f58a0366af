// image/image_and_stages.cpp: image_and_stages
//
// The four patch AND filters differ only in their list of stages; the loops
// that do the work are here once. Each stage splits the border, where taps
// are clamped, from the interior, which runs without branches: `&` on 0/1
// values writes only 0 or 1, as a mask must.
#include "image/image_and_stages.h"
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

// Horizontal stage. Only the border columns need clamping.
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

// Vertical stage: the clamped rows are picked once per output row, so the
// loop over x reads contiguous rows.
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

void image_and_stages(int width, int height, const int *in, int *out,
                      const image_and_stage *stages, int nbr_stages)
{
    if (nbr_stages % 2 != 0)
        error_handler("image_and_stages");
    for (int i = 0; i < nbr_stages; i++)
        if ((stages[i].m != 1 && stages[i].m != 2) || stages[i].step < 1)
            error_handler("image_and_stages");
    if (width <= 0 || height <= 0)
        return;
    int *scratch = (int *)myCalloc((size_t)width * height, sizeof(int));
    const int *src = in;
    for (int i = 0; i < nbr_stages; i++) {
        int *dst = i % 2 == 0 ? scratch : out;
        if (stages[i].axis == IMAGE_AND_ROWS)
            and_rows(width, height, src, dst, stages[i].step, stages[i].m);
        else
            and_cols(width, height, src, dst, stages[i].step, stages[i].m);
        src = dst;
    }
    free(scratch);
}
