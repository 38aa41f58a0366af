// match/match_splat.cpp: match_splat
//
// A pixel's whole range into its vertex's row, block after block: the row
// is written in order and stays in cache for the pixels after it, which
// mostly share its vertex. Each vertex's sums are whole numbers, added in
// the pixels' raster order.
#include "match/match.h"

#include <cstring>

// Eight floats at a time: one AVX2 register, two SSE2 ones.
constexpr int PART = 8;
typedef float part __attribute__((vector_size(4 * PART)));
typedef int32_t part_ints __attribute__((vector_size(4 * PART)));

MATCH_CLONES("avx2", "default")
void match_splat(const int *pixel_vert, int width, int vert0, const uint8_t *cost, int count,
                 int stride, float *table)
{
    static_assert(MATCH_BLOCK == 2 * PART, "a block is two parts");
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a byte and three zeros make its int");
    for (int x = 0; x < width; x++) {
        float *row = table + (size_t)(pixel_vert[x] - vert0) * stride;
        const uint8_t *from = cost + (size_t)x * stride;
        for (int j = 0; j < count; j += MATCH_BLOCK, from += MATCH_BLOCK) {
            match_bytes all;
            memcpy(&all, from, sizeof all);
            // A cost missing adds nothing: zero, as known * cost gave.
            all = all == (match_bytes{} + MATCH_NO_COST) ? match_bytes{} : all;
            // Bytes widened to ints by a shuffle with zeros (a conversion of
            // the upper half alone went byte by byte), then converted whole.
            const match_bytes zero = {};
            const part_ints i0 = (part_ints)__builtin_shufflevector(
                all, zero, 0, 16, 16, 16, 1, 16, 16, 16, 2, 16, 16, 16, 3, 16, 16, 16, 4, 16, 16,
                16, 5, 16, 16, 16, 6, 16, 16, 16, 7, 16, 16, 16);
            const part_ints i1 = (part_ints)__builtin_shufflevector(
                all, zero, 8, 16, 16, 16, 9, 16, 16, 16, 10, 16, 16, 16, 11, 16, 16, 16, 12, 16,
                16, 16, 13, 16, 16, 16, 14, 16, 16, 16, 15, 16, 16, 16);
            part low, high;
            memcpy(&low, row + j, sizeof low);
            memcpy(&high, row + j + PART, sizeof high);
            low += __builtin_convertvector(i0, part);
            high += __builtin_convertvector(i1, part);
            memcpy(row + j, &low, sizeof low);
            memcpy(row + j + PART, &high, sizeof high);
        }
    }
}
