// match/match_grid_neighbours.cpp: match_grid_neighbours
//
// The grid stage's tables name each vertex beside its two neighbours, and
// the vertex itself for a neighbour the grid lacks; the term keeps the two
// alone, -1 for none, a third less memory and no test against the vertex.
#include "match/match.h"
#include "main/failure.h"

#include <cstdlib>

void match_grid_neighbours(int nbr_verts, int *blur_matrix[BLUR_DIMS],
                           int *neighbours[BLUR_DIMS])
{
    for (int d = 0; d < BLUR_DIMS; d++) {
        int *pairs = (int *)myMalloc(2 * ((size_t)nbr_verts + 1) * sizeof(int));
        const int *triples = blur_matrix[d];
        for (int v = 0; v < nbr_verts; v++) {
            const int lo = triples[3 * (size_t)v], hi = triples[3 * (size_t)v + 2];
            pairs[2 * (size_t)v] = lo != v ? lo : -1;
            pairs[2 * (size_t)v + 1] = hi != v ? hi : -1;
        }
        neighbours[d] = pairs;
        free(blur_matrix[d]);
        blur_matrix[d] = nullptr;
    }
}
