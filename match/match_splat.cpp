// match/match_splat.cpp: match_splat
//
// The block's costs are splatted a row at a time, as they are made, while
// the row is still in cache: the costs of a whole image's block went out to
// memory and were read back. Each vertex's sums are whole numbers, added in
// the pixels' raster order as before.
#include "match/match.h"

#include <cstring>

// Eight floats at a time: one AVX2 register, two SSE2 ones.
constexpr int PART = 8;
typedef float part __attribute__((vector_size(4 * PART)));
typedef int32_t part_ints __attribute__((vector_size(4 * PART)));

MATCH_CLONES("avx2", "default")
void match_splat(const int *pixel_vert, size_t pixels, const uint8_t *cost1, float *table)
{
    static_assert(MATCH_BLOCK == 2 * PART, "a row is two parts");
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a byte and three zeros make its int");
    for (size_t p = 0; p < pixels; p++) {
        float *row = table + (size_t)pixel_vert[p] * MATCH_BLOCK;
        match_bytes all;
        memcpy(&all, cost1 + p * MATCH_BLOCK, sizeof all);
        // A cost missing adds nothing: zero, as known * cost gave.
        all = all == (match_bytes{} + MATCH_NO_COST) ? match_bytes{} : all;
        // Bytes widened to ints by a shuffle with zeros (a conversion of the
        // upper half alone went byte by byte), then converted whole.
        const match_bytes zero = {};
        const part_ints i0 = (part_ints)__builtin_shufflevector(
            all, zero, 0, 16, 16, 16, 1, 16, 16, 16, 2, 16, 16, 16, 3, 16, 16, 16, 4, 16, 16, 16,
            5, 16, 16, 16, 6, 16, 16, 16, 7, 16, 16, 16);
        const part_ints i1 = (part_ints)__builtin_shufflevector(
            all, zero, 8, 16, 16, 16, 9, 16, 16, 16, 10, 16, 16, 16, 11, 16, 16, 16, 12, 16, 16,
            16, 13, 16, 16, 16, 14, 16, 16, 16, 15, 16, 16, 16);
        part low, high;
        memcpy(&low, row, sizeof low);
        memcpy(&high, row + PART, sizeof high);
        low += __builtin_convertvector(i0, part);
        high += __builtin_convertvector(i1, part);
        memcpy(row, &low, sizeof low);
        memcpy(row + PART, &high, sizeof high);
    }
}
