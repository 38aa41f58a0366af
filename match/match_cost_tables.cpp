// match/match_cost_tables.cpp: match_cost_tables
//
// The census distance through k = 22 and the mean absolute RGB difference
// (the sum over three) through k = 10, scaled to bytes so that a block of
// costs takes a byte per pixel and disparity.
#include "match/match.h"

#include <cmath>

void match_cost_tables(uint8_t census_table[49], uint8_t colour_table[766])
{
    for (int h = 0; h <= 48; h++)
        census_table[h] = (uint8_t)std::lround(MATCH_TERM_MAX * (1.0 - std::exp(-h / 22.0)));
    for (int s = 0; s <= 765; s++)
        colour_table[s] =
            (uint8_t)std::lround(MATCH_TERM_MAX * (1.0 - std::exp(-(s / 3.0) / 10.0)));
}
