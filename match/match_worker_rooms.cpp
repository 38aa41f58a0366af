// match/match_worker_rooms.cpp: match_worker_rooms
#include "match/match.h"

#include <algorithm>

// Asks match_room_get for each worker room at the sizes match_view_band carves it into: tables
// hold six row_verts slots (two for sums, three for blurred rows, one more) and five row_missing
// slots; places and verts hold three cell rows each; costs hold cost_rows pixel rows of byte
// entries; volume holds a ring of ring_rows rows of 16-bit entries; sums, wta and second each hold
// one strip of at most MATCH_STRIP_ROWS rows.
void match_worker_rooms(match_worker *k, const match_sizes *sizes, int width, int height,
                        int stride)
{
    const match_sizes &z = *sizes;
    const size_t row_bytes = (size_t)width * stride;
    const size_t slot = (size_t)z.row_verts * stride, missing_slot = (size_t)z.row_missing * stride;
    const size_t strip_pixels = (size_t)std::min(height, MATCH_STRIP_ROWS) * width;
    match_room_get(&k->costs, (size_t)z.cost_rows * row_bytes);
    match_room_get(&k->tables, (6 * slot + 5 * missing_slot) * sizeof(float));
    match_room_get(&k->places, 3 * (size_t)z.row_verts * sizeof(int));
    match_room_get(&k->verts, 3 * (size_t)z.row_missing * sizeof(int));
    match_room_get(&k->curves, slot * sizeof(int16_t));
    match_room_get(&k->volume, (size_t)z.ring_rows * row_bytes * sizeof(int16_t));
    match_room_get(&k->sums, strip_pixels * stride * sizeof(int16_t));
    match_room_get(&k->path_work, ((2 * (size_t)width + 1) * (stride + 2 * MATCH_BLOCK) +
                                   2 * (size_t)width + ((size_t)width + 1) * stride) *
                                      sizeof(int16_t));
    match_room_get(&k->wta, strip_pixels * sizeof(match_wta));
    match_room_get(&k->second, strip_pixels * sizeof(float));
}
