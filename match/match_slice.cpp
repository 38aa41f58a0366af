// match/match_slice.cpp: match_slice
//
// Disparities arrive in increasing order, block after block, and each pixel's
// record keeps what the final choice needs: the best, its two neighbours for
// the sub-pixel step, and the lowest cost two or more disparities away from
// it (the lowest before it is the lowest seen up to two disparities before it
// became the best).
#include "match/match.h"

#include <algorithm>
#include <limits>

void match_slice(int nbr_pixels, const int *pixel_vert, const float *table, const uint8_t *cost,
                 int d0, int count, match_wta *wta)
{
    const float infinity = std::numeric_limits<float>::infinity();
    float total[MATCH_BLOCK];
    for (int p = 0; p < nbr_pixels; p++) {
        const float *curve = table + (size_t)pixel_vert[p] * 2 * MATCH_BLOCK;
        const uint8_t *own = cost + (size_t)p * MATCH_BLOCK;
        for (int k = 0; k < MATCH_BLOCK; k++) {
            const float c = own[k] != MATCH_NO_COST ? (float)own[k] : curve[k];
            total[k] = curve[k] + MATCH_OWN_WEIGHT * c;
        }
        match_wta w = wta[p];
        for (int k = 0; k < count; k++) {
            const float c = total[k];
            const int d = d0 + k;
            w.lag_min = std::min(w.lag_min, w.prev2);
            if (d == w.best_d + 1)
                w.above = c;
            if (c < w.best) {
                w.runner = w.lag_min;
                w.below = w.prev;
                w.best = c;
                w.best_d = d;
                w.after = infinity;
                w.above = infinity;
            } else if (d >= w.best_d + 2) {
                w.after = std::min(w.after, c);
            }
            w.prev2 = w.prev;
            w.prev = c;
        }
        wta[p] = w;
    }
}
