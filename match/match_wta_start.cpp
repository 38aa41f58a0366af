// match/match_wta_start.cpp: match_wta_start
#include "match/match.h"

#include <limits>

void match_wta_start(size_t nbr_pixels, int min_d, match_wta *wta, float *second)
{
    const float infinity = std::numeric_limits<float>::infinity();
    for (size_t p = 0; p < nbr_pixels; p++) {
        match_wta *w = wta + p;
        w->best = w->below = w->above = w->prev = infinity;
        if (second != nullptr)
            second[p] = infinity;
        w->best_d = min_d - 2;  // so that no first disparity counts as the one above it
    }
}
