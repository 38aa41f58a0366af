// match/match_wta_result.cpp: match_wta_result
#include "match/match.h"

#include <algorithm>
#include <cmath>

void match_wta_result(size_t nbr_pixels, const match_wta *wta, const float *second, int min_d,
                      int max_d, float *disp, float *distinct)
{
    for (size_t p = 0; p < nbr_pixels; p++) {
        const match_wta *w = wta + p;
        if (!std::isfinite(w->best)) {
            disp[p] = (float)(0.5 * ((double)min_d + (double)max_d));
            if (distinct != nullptr)
                distinct[p] = 0.0f;
            continue;
        }
        // Two lines of opposite slopes through the best and its neighbours,
        // the steeper side's slope: the smoothed costs rise from their best
        // in a V, which a parabola's flat bottom pulls towards the whole
        // disparity.
        float offset = 0.0f;
        if (std::isfinite(w->below) && std::isfinite(w->above)) {
            const float slope = std::max(w->below - w->best, w->above - w->best);
            if (slope > 0.0f)
                offset = (w->below - w->above) / (2.0f * slope);
        }
        disp[p] = std::clamp((float)w->best_d + offset, (float)min_d, (float)max_d);
        if (distinct == nullptr)
            continue;
        const float s = second[p];
        distinct[p] = !std::isfinite(s) ? 1.0f : s > 0.0f ? (s - w->best) / s : 0.0f;
    }
}
