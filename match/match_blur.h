// match/match_blur.h: one [1 2 1] pass of the grid's blur over a row of
// cells, shared by the pass along x and the passes after it.
#ifndef VOREX_MATCH_MATCH_BLUR_H
#define VOREX_MATCH_MATCH_BLUR_H

#include "match/match.h"

#include <cstring>

namespace match_blur {

// Eight floats at a time: one AVX2 register, two SSE2 ones.
constexpr int PART = 8;
typedef float part __attribute__((vector_size(4 * PART)));
typedef int32_t part_ints __attribute__((vector_size(4 * PART)));

// Where vertex u of `cells` is, -1 where it has no row there.
template <bool PLACED> inline int position(const match_cells &cells, int u)
{
    if (u < 0)
        return -1;
    return PLACED ? cells.place[u - cells.start] : u - cells.start;
}

// One pass along a dimension over `nbr` vertices: the j-th (verts[j] with
// PLACED, else mid.start + j) read at j from `mid`, its lower and upper
// neighbours (`pairs`) from `lo` and `hi`, the sum written at j in `out`.
template <bool PLACED>
__attribute__((always_inline)) inline void pass(int nbr, const int *verts, const int *pairs,
                                                const match_cells &lo, const match_cells &mid,
                                                const match_cells &hi, float *out, int stride)
{
    // The neighbours lie anywhere in their rows: asked for a few vertices
    // ahead, while earlier ones are summed.
    constexpr int AHEAD = 4;
    for (int j = 0; j < nbr; j++) {
        if (j + AHEAD < nbr) {
            const int v = PLACED ? verts[j + AHEAD] : mid.start + j + AHEAD;
            const int a = position<PLACED>(lo, pairs[2 * (size_t)v]),
                      c = position<PLACED>(hi, pairs[2 * (size_t)v + 1]);
            if (a >= 0)
                __builtin_prefetch(lo.base + (size_t)a * stride);
            if (c >= 0)
                __builtin_prefetch(hi.base + (size_t)c * stride);
        }
        const int v = PLACED ? verts[j] : mid.start + j;
        const int a = position<PLACED>(lo, pairs[2 * (size_t)v]),
                  c = position<PLACED>(hi, pairs[2 * (size_t)v + 1]);
        const float *pb = mid.base + (size_t)j * stride;
        // A missing neighbour reads the vertex's own row and keeps none of
        // it (zeros, as an empty row gave): no branch on which it has.
        const float *pa = a >= 0 ? lo.base + (size_t)a * stride : pb;
        const float *pc = c >= 0 ? hi.base + (size_t)c * stride : pb;
        const part_ints keep_a = part_ints{} - (a >= 0), keep_c = part_ints{} - (c >= 0);
        float *po = out + (size_t)j * stride;
        for (int q = 0; q < stride; q += PART) {
            part x, y, z;
            memcpy(&x, pa + q, sizeof x);
            memcpy(&y, pb + q, sizeof y);
            memcpy(&z, pc + q, sizeof z);
            x = (part)((part_ints)x & keep_a);
            z = (part)((part_ints)z & keep_c);
            const part o = x + 2.0f * y + z;
            memcpy(po + q, &o, sizeof o);
        }
    }
}

}  // namespace match_blur

#endif
