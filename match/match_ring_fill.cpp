// match/match_ring_fill.cpp: match_ring_fill
//
// Strips overlap by twice MATCH_STRIP_OVERLAP rows: a worker that takes the
// strip below its last one finds the shared rows where it left them, and
// makes only the rest, into the rows the strip before no longer needs.
#include "match/match.h"

#include <algorithm>

void match_ring_fill(const match_images *images, const int *pixel_vert, const int16_t *curves,
                     int first, int count, int stride, int r0, int r1, const void *owner,
                     int ring_rows, uint8_t *cost, int16_t *sliced, match_ring *held)
{
    int ring_first = 0, from = r0;
    if (held->owner == owner && owner != nullptr && held->r0 <= r0 && r0 < held->r1 &&
        held->r1 <= r1) {
        ring_first = (held->first + (r0 - held->r0)) % ring_rows;
        from = held->r1;
    }
    held->owner = nullptr;  // until the rows are whole
    const size_t row_entries = (size_t)images->width * stride;
    for (int row = from; row < r1;) {
        const int slot = (ring_first + (row - r0)) % ring_rows;
        const int rows = std::min(r1 - row, ring_rows - slot);
        match_sliced_costs(images, pixel_vert, curves, first, count, stride, row, rows, cost,
                           sliced + (size_t)slot * row_entries);
        row += rows;
    }
    *held = match_ring{owner, r0, r1, ring_first};
}
