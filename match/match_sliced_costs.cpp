// match/match_sliced_costs.cpp: match_sliced_costs
//
// A strip's own costs are made again block by block (the first round kept
// none: a whole image's would not fit the bound), a row at a time, so that
// the row's costs and sliced costs stay in cache while its blocks are
// filled in.
#include "match/match.h"

#include <cstring>

typedef int16_t lanes __attribute__((vector_size(2 * MATCH_BLOCK)));
typedef uint16_t ulanes __attribute__((vector_size(2 * MATCH_BLOCK)));

MATCH_CLONES("avx2", "default")
void match_sliced_costs(const match_images *images, const int *pixel_vert, const int16_t *curves,
                        int first, int count, int stride, int row0, int rows, uint8_t *cost,
                        int16_t *sliced)
{
    const int width = images->width;
    const ulanes none = ulanes{} + MATCH_NO_COST;
    for (int r = 0; r < rows; r++) {
        const size_t offset = (size_t)(row0 + r) * width;
        match_images row = *images;
        row.height = 1;
        row.census1 += offset;
        row.census2 += offset;
        row.rgb1 += 3 * offset;
        row.rgb2 += 3 * offset;
        int16_t *out = sliced + (size_t)r * width * stride;
        const int *vert = pixel_vert + offset;
        for (int j = 0; j < count; j += MATCH_BLOCK) {
            const int in_block = count - j < MATCH_BLOCK ? count - j : MATCH_BLOCK;
            match_block_cost(&row, first + j, in_block, cost);
            for (int x = 0; x < width; x++) {
                typedef uint8_t bytes __attribute__((vector_size(MATCH_BLOCK)));
                bytes b;
                memcpy(&b, cost + (size_t)x * MATCH_BLOCK, sizeof b);
                const ulanes c = __builtin_convertvector(b, ulanes);
                // At most 254 * 154: within 16 bits unsigned.
                const ulanes own = c == none ? ulanes{} + (uint16_t)MATCH_OWN_OUTSIDE
                                             : (ulanes)((c * (uint16_t)MATCH_OWN_Q6) >> 6);
                lanes curve;
                memcpy(&curve, curves + (size_t)vert[x] * stride + j, sizeof curve);
                const lanes s = curve + (lanes)own;
                memcpy(out + (size_t)x * stride + j, &s, sizeof s);
            }
        }
    }
}
