// match/match_block_cost.cpp: match_block_cost
#include "match/match.h"

#include <cstring>

static inline int absolute(int v)
{
    return v < 0 ? -v : v;
}

// Built twice, the processor choosing at load time: with the popcount
// instruction where it has one, and for the baseline instruction set, where
// the census distance is a library call. Both give the same bytes.
MATCH_CLONES("popcnt", "default")
void match_block_cost(const match_images *images, int d0, int count, uint8_t *cost1)
{
    const int width = images->width;
    for (int y = 0; y < images->height; y++) {
        const size_t row = (size_t)y * width;
        for (int x = 0; x < width; x++) {
            const size_t p = row + x;
            const uint64_t c1 = images->census1[p];
            const uint8_t *rgb1 = images->rgb1 + 3 * p;
            uint8_t *out = cost1 + p * MATCH_BLOCK;
            // Filled here rather than over the whole block at once: the line is
            // written next anyway, and the block is not passed over twice.
            memset(out, MATCH_NO_COST, MATCH_BLOCK);
            // Disparities whose match x - d lies in image 2.
            int k_lo = x - width + 1 - d0, k_hi = x - d0;
            if (k_lo < 0)
                k_lo = 0;
            if (k_hi > count - 1)
                k_hi = count - 1;
            for (int k = k_lo; k <= k_hi; k++) {
                const size_t q = row + (x - d0 - k);
                const uint8_t *rgb2 = images->rgb2 + 3 * q;
                const int h = __builtin_popcountll(c1 ^ images->census2[q]);
                const int s = absolute(rgb1[0] - rgb2[0]) + absolute(rgb1[1] - rgb2[1]) +
                              absolute(rgb1[2] - rgb2[2]);
                out[k] = (uint8_t)(images->census_table[h] + images->colour_table[s]);
            }
        }
    }
}
