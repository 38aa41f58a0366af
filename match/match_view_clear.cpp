// match/match_view_clear.cpp: match_view_clear
#include "match/match.h"

#include <cstdlib>

// Frees each neighbour list, the border's three arrays and both row tables, then sets the pointers
// to null and the counts to zero, so a repeated call frees nothing twice.
void match_view_clear(match_view *v)
{
    for (int d = 0; d < BLUR_DIMS; d++) {
        free(v->neighbours[d]);
        v->neighbours[d] = nullptr;
    }
    free(v->border.size);
    free(v->border.column_cell);
    free(v->border.vert_column);
    v->border = match_border{};
    free(v->row_start);
    free(v->row_first);
    v->row_start = v->row_first = nullptr;
    v->nbr_rows = 0;
    v->nbr_verts = 0;
}
