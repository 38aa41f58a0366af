// match/match_splat.cpp: match_splat
//
// A pixel's whole range into its vertex's row, block after block: the row
// is written in order and stays in cache for the pixels after it, which
// mostly share its vertex. Each vertex's sums are whole numbers, added in
// the pixels' raster order.
#include "match/match.h"

#include <cstring>

// A block of sixteen floats at a time: one AVX-512 register, two AVX2 ones,
// four SSE2 ones.
typedef float part __attribute__((vector_size(4 * MATCH_BLOCK)));
typedef int32_t part_ints __attribute__((vector_size(4 * MATCH_BLOCK)));

MATCH_CLONES("avx512f", "avx2", "default")
void match_splat(const int *pixel_vert, int width, int vert0, const uint8_t *cost, int count,
                 int stride, float *table)
{
    for (int x = 0; x < width; x++) {
        float *row = table + (size_t)(pixel_vert[x] - vert0) * stride;
        const uint8_t *from = cost + (size_t)x * stride;
        for (int j = 0; j < count; j += MATCH_BLOCK, from += MATCH_BLOCK) {
            match_bytes all;
            memcpy(&all, from, sizeof all);
            // A cost missing adds nothing: zero, as known * cost gave.
            all = all == (match_bytes{} + MATCH_NO_COST) ? match_bytes{} : all;
            part sum;
            memcpy(&sum, row + j, sizeof sum);
            sum += __builtin_convertvector(__builtin_convertvector(all, part_ints), part);
            memcpy(row + j, &sum, sizeof sum);
        }
    }
}
