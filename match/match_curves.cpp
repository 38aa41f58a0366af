// match/match_curves.cpp: match_curves
//
// Rounded half up to the nearest eighth of a cost byte: two bytes an entry
// instead of four.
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
void match_curves(const float *table, int nbr_verts, int stride, int16_t *curves)
{
    static_assert(MATCH_BLOCK % PART == 0, "a stride is whole parts");
    const float inf = std::numeric_limits<float>::infinity();
    const size_t entries = (size_t)nbr_verts * stride;
    for (size_t j = 0; j < entries; j += PART) {
        part f;
        memcpy(&f, table + j, sizeof f);
        // Neither infinity nor NaN: what std::isfinite says.
        const part_ints finite = (f < inf) & (f > -inf);
        f = finite ? f : part{};
        const part_ints scaled = __builtin_convertvector(MATCH_SCALE * f + 0.5f, part_ints);
        const part_shorts out =
            __builtin_convertvector(finite ? scaled : part_ints{} + MATCH_NO_MATCH, part_shorts);
        memcpy(curves + j, &out, sizeof out);
    }
}
