// match/match_cost_tables.cpp: match_cost_tables
//
// The census distance through k = 22 and the mean absolute RGB difference
// (the sum over three) through k = 10, scaled to bytes so that a block of
// costs takes a byte per pixel and disparity. The kernels' own layouts are
// made here rather than on every block: the sliced costs ask for a block of
// one row at a time, tens of thousands of times a view.
#include "match/match.h"

#include <cmath>

void match_cost_tables(match_tables *tables)
{
    for (int h = 0; h < 64; h++)
        tables->census[h] =
            h <= 48 ? (uint8_t)std::lround(MATCH_TERM_MAX * (1.0 - std::exp(-h / 22.0))) : 0;
    for (int s = 0; s <= 765; s++) {
        tables->colour[s] =
            (uint8_t)std::lround(MATCH_TERM_MAX * (1.0 - std::exp(-(s / 3.0) / 10.0)));
        tables->colour_ints[s] = tables->colour[s];
    }
    int flat = 765;
    while (flat > 0 && tables->colour[flat - 1] == tables->colour[765])
        flat--;
    tables->colour_flat_from = flat;
}
