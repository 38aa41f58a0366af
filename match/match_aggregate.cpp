// match/match_aggregate.cpp: match_aggregate
//
// Sums and counts are blurred alike so that their quotient weighs each
// matched pixel once, whatever its vertex's size and however many of its
// matches fall outside the other image. A neighbour the grid lacks adds
// nothing. The counts come from the border (see match_border_index): only
// the vertices within a cell of the columns that miss some match are
// blurred for them, and the neighbours outside that set hold nothing to add.
// The passes go x -> third (y), then between third and the sums' own rows,
// which the pass along x has read already.
#include "match/match.h"
#include "match/match_blur.h"
#include "stereo/stereo.h"

#include <cstring>
#include <limits>

using match_blur::part;
using match_blur::PART;

MATCH_CLONES("avx2", "default")
void match_aggregate(const match_grid *grid, int r, int count, int stride,
                     const match_row_work *work)
{
    static_assert(BLUR_DIMS == 5, "x, y and three colours");
    const int first = grid->row_start[r], nbr = grid->row_start[r + 1] - first;
    int *const *pairs = grid->neighbours;
    const match_cells third = {work->third, first, nullptr};
    match_blur::pass<false>(nbr, nullptr, pairs[1], work->x[0], work->x[1], work->x[2],
                            work->third, stride);
    match_blur::pass<false>(nbr, nullptr, pairs[2], third, third, third, work->sums.base, stride);
    match_blur::pass<false>(nbr, nullptr, pairs[3], work->sums, work->sums, work->sums,
                            work->third, stride);
    match_blur::pass<false>(nbr, nullptr, pairs[4], third, third, third, work->sums.base, stride);

    const int m = work->nbr_missing;
    const match_cells third_missing = {work->third_missing, first, work->missing.place};
    match_blur::pass<true>(m, work->verts, pairs[1], work->x_missing[0], work->x_missing[1],
                           work->x_missing[2], work->third_missing, stride);
    match_blur::pass<true>(m, work->verts, pairs[2], third_missing, third_missing, third_missing,
                           work->missing.base, stride);
    match_blur::pass<true>(m, work->verts, pairs[3], work->missing, work->missing, work->missing,
                           work->third_missing, stride);
    match_blur::pass<true>(m, work->verts, pairs[4], third_missing, third_missing, third_missing,
                           work->missing.base, stride);

    const part infinity = part{} + std::numeric_limits<float>::infinity();
    for (int j = 0; j < nbr; j++) {
        const int v = first + j;
        float *sums = work->sums.base + (size_t)j * stride;
        const int place = work->missing.place[j];
        const float *missing =
            place >= 0 ? work->missing.base + (size_t)place * stride : nullptr;
        const float size = grid->border->size[v];
        for (int q = 0; q < stride; q += PART) {
            part in_range;
            for (int k = 0; k < PART; k++)
                in_range[k] = q + k < count ? 1.0f : 0.0f;
            part sum, counted = in_range * size;
            memcpy(&sum, sums + q, sizeof sum);
            if (missing != nullptr) {
                part lost;
                memcpy(&lost, missing + q, sizeof lost);
                counted -= in_range * lost;
            }
            const part quotient = counted > 0.0f ? sum / counted : infinity;
            memcpy(sums + q, &quotient, sizeof quotient);
        }
    }
}
