// match/match_border_set.cpp: match_border_set
#include "match/match.h"

#include <algorithm>

void match_border_set(const match_border *border, const match_block *block, int count,
                      const int *verts[2], int nbr[2], int *pleft, int *pright)
{
    const long long width = block->width;
    const long long d_lo = block->d0, d_hi = (long long)block->d0 + count - 1;
    // Columns [0, left) and [right, width) miss some match of the block.
    long long left = d_hi;
    long long right = width + d_lo;
    left = std::clamp(left, 0LL, width);
    right = std::clamp(right, left, width);
    // Their vertices and those a cell beyond: the first cells, the last ones.
    const int *start = border->cell_start;
    const int head_cells =
        left > 0 ? std::min(border->column_cell[left - 1] + 2, border->nbr_cells) : 0;
    const int tail_cell =
        right < width ? std::max(border->column_cell[right] - 1, head_cells) : border->nbr_cells;
    verts[0] = border->by_cell;
    verts[1] = border->by_cell + start[tail_cell];
    nbr[0] = start[head_cells];
    nbr[1] = start[border->nbr_cells] - start[tail_cell];
    *pleft = (int)left;
    *pright = (int)right;
}
