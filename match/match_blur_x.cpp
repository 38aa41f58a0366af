// match/match_blur_x.cpp: match_blur_x
//
// Along x a vertex's neighbours are in its own row of cells: the pass can
// be made as soon as the row is splatted.
#include "match/match.h"
#include "match/match_blur.h"

MATCH_CLONES("avx2", "default")
void match_blur_x(const match_grid *grid, int r, int stride, const match_row_work *work)
{
    const int first = grid->row_start[r], nbr = grid->row_start[r + 1] - first;
    const int *pairs = grid->neighbours[0];
    match_blur::pass<false>(nbr, nullptr, pairs, work->sums, work->sums, work->sums,
                            work->x[1].base, stride);
    match_blur::pass<true>(work->nbr_missing, work->verts, pairs, work->missing, work->missing,
                           work->missing, work->x_missing[1].base, stride);
}
