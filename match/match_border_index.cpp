// match/match_border_index.cpp: match_border_index
//
// A vertex's count of matches is its pixels, blurred, less those of its
// pixels whose match falls outside the other image, blurred. The counts are
// whole numbers far below 2^24, so the float sums are exact in any order and
// the first term is made once per view; the second is nought but near the
// sides. The pixels of a cell along x are contiguous columns, and the blur
// moves a count one cell along x at most.
#include "match/match.h"
#include "main/failure.h"
#include "stereo/stereo.h"

#include <algorithm>
#include <cstdlib>

void match_border_index(const int *vert_column, int width, int height, const int *pixel_vert,
                        int nbr_verts, int *const *neighbours, match_border *border)
{
    const size_t n = (size_t)width * height;
    border->column_cell = (int *)myMalloc(((size_t)width + 1) * sizeof(int));
    for (int x = 0; x < width; x++)
        border->column_cell[x] = vert_column[pixel_vert[x]];
    border->nbr_cells = width > 0 && height > 0 ? border->column_cell[width - 1] + 1 : 0;

    border->vert_column = (int *)myMalloc(((size_t)nbr_verts + 1) * sizeof(int));
    std::copy(vert_column, vert_column + nbr_verts, border->vert_column);

    float *size = (float *)myCalloc((size_t)nbr_verts + 1, sizeof(float));
    border->size = size;
    float *other = (float *)myMalloc(((size_t)nbr_verts + 1) * sizeof(float));
    for (size_t p = 0; p < n; p++)
        size[pixel_vert[p]] += 1.0f;
    for (int d = 0; d < BLUR_DIMS; d++) {
        const int *pairs = neighbours[d];
        for (int v = 0; v < nbr_verts; v++) {
            const int lo = pairs[2 * (size_t)v], hi = pairs[2 * (size_t)v + 1];
            other[v] = (lo >= 0 ? size[lo] : 0.0f) + 2.0f * size[v] + (hi >= 0 ? size[hi] : 0.0f);
        }
        for (int v = 0; v < nbr_verts; v++)
            size[v] = other[v];
    }
    free(other);
}
