// match/match_band_sizes.cpp: match_band_sizes
#include "match/match.h"

#include <algorithm>

void match_band_sizes(match_view_job *jobs, int nbr_jobs, match_sizes *sizes)
{
    const int width = jobs[0].pair.width, height = jobs[0].pair.height;
    match_sizes z = {std::min(height, MATCH_STRIP_ROWS + 2 * MATCH_STRIP_OVERLAP), 1, 1, 1};
    int cell_rows = 0;  // the most pixel rows in two rows of cells
    for (int i = 0; i < nbr_jobs; i++) {
        match_view_job *job = &jobs[i];
        const match_view *v = job->v;
        match_border_set(&v->border, width, job->first, job->last - job->first + 1, &job->left,
                         &job->right, &job->head, &job->tail);
        for (int r = 0; r < v->nbr_rows; r++) {
            int missing = 0;
            for (int u = v->row_start[r]; u < v->row_start[r + 1]; u++) {
                const int column = v->border.vert_column[u];
                missing += column < job->head || column >= job->tail;
            }
            z.row_verts = std::max(z.row_verts, v->row_start[r + 1] - v->row_start[r]);
            z.row_missing = std::max(z.row_missing, missing);
            cell_rows = std::max(cell_rows, v->row_first[std::min(r + 2, v->nbr_rows)] -
                                                v->row_first[r]);
        }
    }
    // A row's costs are kept from its splat to its slice, unless its cells
    // are so tall that making them again costs less memory.
    if (cell_rows <= MATCH_COST_ROWS)
        z.cost_rows = std::max(cell_rows, 1);
    *sizes = z;
}
