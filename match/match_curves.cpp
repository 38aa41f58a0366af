// match/match_curves.cpp: match_curves
//
// Rounded half up to the nearest eighth of a cost byte: the curves of all
// disparities are kept for the whole image, two bytes each instead of four.
// A whole block of a vertex at once, with the same operations as one entry at
// a time; a short last block one entry at a time.
#include "match/match.h"

#include <cmath>
#include <cstring>
#include <limits>

// Eight entries at a time: one AVX2 register, two SSE2 ones (wider values
// were taken apart entry by entry).
constexpr int PART = 8;
typedef float part __attribute__((vector_size(4 * PART)));
typedef int32_t part_ints __attribute__((vector_size(4 * PART)));
typedef int16_t part_shorts __attribute__((vector_size(2 * PART)));

MATCH_CLONES("avx2", "default")
void match_curves(const float *table, int nbr_verts, int d0, int count, int first, int stride,
                  int16_t *curves)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (int v = 0; v < nbr_verts; v++) {
        const float *q = table + (size_t)v * MATCH_BLOCK;
        int16_t *c = curves + (size_t)v * stride + (d0 - first);
        if (count == MATCH_BLOCK) {
            for (int j = 0; j < MATCH_BLOCK; j += PART) {
                part f;
                memcpy(&f, q + j, sizeof f);
                // Neither infinity nor NaN: what std::isfinite says.
                const part_ints finite = (f < inf) & (f > -inf);
                f = finite ? f : part{};
                const part_ints scaled = __builtin_convertvector(MATCH_SCALE * f + 0.5f, part_ints);
                const part_shorts out = __builtin_convertvector(
                    finite ? scaled : part_ints{} + MATCH_NO_MATCH, part_shorts);
                memcpy(c + j, &out, sizeof out);
            }
            continue;
        }
        for (int k = 0; k < count; k++)
            c[k] = std::isfinite(q[k]) ? (int16_t)(int)(MATCH_SCALE * q[k] + 0.5f)
                                       : (int16_t)MATCH_NO_MATCH;
    }
}
