// match/match_curves.cpp: match_curves
//
// Rounded half up to the nearest eighth of a cost byte: the curves of all
// disparities are kept for the whole image, two bytes each instead of four.
#include "match/match.h"

#include <cmath>

void match_curves(const float *table, int nbr_verts, int d0, int count, int first, int stride,
                  int16_t *curves)
{
    for (int v = 0; v < nbr_verts; v++) {
        const float *q = table + (size_t)v * MATCH_BLOCK;
        int16_t *c = curves + (size_t)v * stride + (d0 - first);
        for (int k = 0; k < count; k++)
            c[k] = std::isfinite(q[k]) ? (int16_t)(int)(MATCH_SCALE * q[k] + 0.5f)
                                       : (int16_t)MATCH_NO_MATCH;
    }
}
