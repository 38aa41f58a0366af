// match/match_block_shift.cpp: match_block_shift
#include "match/match.h"

#include <cstring>

// Each pixel's block in cost2 takes, at lane k, cost1's lane k from column x + d0 + k of the same
// row.
void match_block_shift(int width, int height, int d0, const uint8_t *cost1, uint8_t *cost2)
{
    for (int y = 0; y < height; y++) {
        const size_t row = (size_t)y * width;
        for (int x = 0; x < width; x++) {
            uint8_t *out = cost2 + (row + x) * MATCH_BLOCK;
            for (int k = 0; k < MATCH_BLOCK; k++) {
                // Widened against overflow: with d0 = -3, x = 1, k = 0, x1 = -2, and the lane gets
                // MATCH_NO_COST.
                const long long x1 = (long long)x + d0 + k;
                out[k] = x1 >= 0 && x1 < width ? cost1[(row + (size_t)x1) * MATCH_BLOCK + k]
                                               : MATCH_NO_COST;
            }
        }
    }
}
