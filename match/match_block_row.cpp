// match/match_block_row.cpp: match_block_row
//
// Image 2's view is never stored whole: each pass over it shifts one row at a
// time into a buffer that stays in cache, which spares a block's worth of
// memory and its trip through main memory.
#include "match/match.h"

MATCH_CLONES("avx2", "default")
const uint8_t *match_block_row(const match_block *block, int y, uint8_t *buffer)
{
    const int width = block->width;
    const size_t row = (size_t)y * width;
    if (!block->image2)
        return block->cost1 + row * MATCH_BLOCK;
    for (int x = 0; x < width; x++) {
        uint8_t *out = buffer + (size_t)x * MATCH_BLOCK;
        const long long x1 = (long long)x + block->d0;
        if (x1 >= 0 && x1 + MATCH_BLOCK <= width) {
            // Every match in image 1: entry k is k bytes into the k-th pixel on.
            const uint8_t *from = block->cost1 + (row + (size_t)x1) * MATCH_BLOCK;
            for (int k = 0; k < MATCH_BLOCK; k++)
                out[k] = from[(MATCH_BLOCK + 1) * k];
            continue;
        }
        for (int k = 0; k < MATCH_BLOCK; k++) {
            const long long x1 = (long long)x + block->d0 + k;
            out[k] = x1 >= 0 && x1 < width ? block->cost1[(row + (size_t)x1) * MATCH_BLOCK + k]
                                           : MATCH_NO_COST;
        }
    }
    return buffer;
}
