// match/match_sliced_costs.cpp: match_sliced_costs
//
// A strip's own costs are made again block by block (the first round kept
// none: a whole image's would not fit the bound), on the strip's rows alone.
#include "match/match.h"

#include <cstring>

typedef int16_t lanes __attribute__((vector_size(2 * MATCH_BLOCK)));
typedef uint16_t ulanes __attribute__((vector_size(2 * MATCH_BLOCK)));

MATCH_CLONES("avx2", "default")
void match_sliced_costs(const match_images *images, const int *pixel_vert, const int16_t *curves,
                        int first, int count, int stride, int row0, int rows, uint8_t *cost,
                        int16_t *sliced)
{
    const size_t offset = (size_t)row0 * images->width;
    match_images strip = *images;
    strip.height = rows;
    strip.census1 += offset;
    strip.census2 += offset;
    strip.rgb1 += 3 * offset;
    strip.rgb2 += 3 * offset;
    const size_t n = (size_t)rows * images->width;
    const ulanes none = ulanes{} + MATCH_NO_COST;
    for (int j = 0; j < count; j += MATCH_BLOCK) {
        const int in_block = count - j < MATCH_BLOCK ? count - j : MATCH_BLOCK;
        match_block_cost(&strip, first + j, in_block, cost);
        for (size_t p = 0; p < n; p++) {
            typedef uint8_t bytes __attribute__((vector_size(MATCH_BLOCK)));
            bytes b;
            memcpy(&b, cost + p * MATCH_BLOCK, sizeof b);
            const ulanes c = __builtin_convertvector(b, ulanes);
            // At most 254 * 154: within 16 bits unsigned.
            const ulanes own = c == none ? ulanes{} : (ulanes)((c * MATCH_OWN_Q6) >> 6);
            lanes curve;
            memcpy(&curve, curves + (size_t)pixel_vert[offset + p] * stride + j, sizeof curve);
            const lanes s = curve + (lanes)own;
            memcpy(sliced + p * stride + j, &s, sizeof s);
        }
    }
}
