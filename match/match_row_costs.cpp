// match/match_row_costs.cpp: match_row_costs
//
// A pixel's whole range side by side, so that the splat and the slice read
// each pixel's costs as one run.
#include "match/match.h"

void match_row_costs(const match_images *images, int first, int count, int stride,
                     uint8_t *cost)
{
    for (int j = 0; j < count; j += MATCH_BLOCK) {
        const int in_block = count - j < MATCH_BLOCK ? count - j : MATCH_BLOCK;
        match_block_cost(images, first + j, in_block, cost + j, (size_t)stride);
    }
}
