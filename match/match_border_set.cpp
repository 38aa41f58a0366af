// match/match_border_set.cpp: match_border_set
#include "match/match.h"

#include <algorithm>

void match_border_set(const match_border *border, int width, int d0, int count, int *pleft,
                      int *pright, int *phead, int *ptail)
{
    const long long w = width;
    const long long d_lo = d0, d_hi = (long long)d0 + count - 1;
    // Columns [0, left) and [right, width) miss some match.
    const long long left = std::clamp(d_hi, 0LL, w);
    const long long right = std::clamp(w + d_lo, left, w);
    // Their cells and those a cell beyond: the first cells, the last ones.
    const int head = left > 0 ? std::min(border->column_cell[left - 1] + 2, border->nbr_cells) : 0;
    const int tail =
        right < w ? std::max(border->column_cell[right] - 1, head) : border->nbr_cells;
    *pleft = (int)left;
    *pright = (int)right;
    *phead = head;
    *ptail = tail;
}
