// match/match_aggregate.cpp: match_aggregate
//
// Sums and counts are blurred alike so that their quotient weighs each
// matched pixel once, whatever its vertex's size and however many of its
// matches fall outside the other image. A neighbour the grid lacks adds
// nothing. The counts come from the
// border (see match_border_index): only the vertices within a cell of the
// columns that miss some match of the block (match_border_set) are blurred
// for them, and the neighbours outside that set hold nothing to add.
#include "match/match.h"
#include "main/failure.h"
#include "stereo/stereo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

// Eight floats at a time: one AVX2 register, two SSE2 ones.
constexpr int PART = 8;
typedef float part __attribute__((vector_size(4 * PART)));
typedef int32_t part_ints __attribute__((vector_size(4 * PART)));

// One pass along a dimension over `nbr` rows of MATCH_BLOCK floats, from row
// `first` on: row first + i is vertex verts[i] (or first + i itself without
// verts), its neighbours' rows are their `place` (or their numbers without
// it), -1 for none.
__attribute__((always_inline)) static inline void
blur_pass(int nbr, const int *verts, const int *place, int first, const int *pairs,
          const float *in, float *out)
{
    // The neighbours lie anywhere in the table: their rows are asked for a
    // few vertices ahead, while earlier ones are summed.
    constexpr int AHEAD = 8;
    for (int j = 0; j < nbr; j++) {
        if (verts == nullptr && j + AHEAD < nbr) {
            const int *t = pairs + 2 * (size_t)(first + j + AHEAD);
            __builtin_prefetch(in + (size_t)t[0] * MATCH_BLOCK);
            __builtin_prefetch(in + (size_t)t[1] * MATCH_BLOCK);
        }
        const int v = verts != nullptr ? verts[j] : first + j, i = first + j;
        int lo = pairs[2 * (size_t)v], hi = pairs[2 * (size_t)v + 1];
        if (place != nullptr) {
            lo = lo >= 0 ? place[lo] : -1;
            hi = hi >= 0 ? place[hi] : -1;
        }
        // A missing neighbour reads row 0 and keeps none of it (zeros, as an
        // empty row gave): no branch on which neighbours a vertex has.
        const float *pa = in + (size_t)(lo >= 0 ? lo : 0) * MATCH_BLOCK;
        const float *pc = in + (size_t)(hi >= 0 ? hi : 0) * MATCH_BLOCK;
        const part_ints keep_a = part_ints{} - (lo >= 0), keep_c = part_ints{} - (hi >= 0);
        const float *pb = in + (size_t)i * MATCH_BLOCK;
        float *po = out + (size_t)i * MATCH_BLOCK;
        // In register-wide parts: a whole row as one value went through the stack.
        for (int q = 0; q < MATCH_BLOCK; q += PART) {
            part a, b, c;
            memcpy(&a, pa + q, sizeof a);
            memcpy(&b, pb + q, sizeof b);
            memcpy(&c, pc + q, sizeof c);
            a = (part)((part_ints)a & keep_a);
            c = (part)((part_ints)c & keep_c);
            const part o = a + 2.0f * b + c;
            memcpy(po + q, &o, sizeof o);
        }
    }
}

// The blurred count of matches each vertex of the set `verts` misses, in
// `work->missing` by place in the set (also kept in work->local); `spare`
// (a table the sums do not hold) serves the blur.
__attribute__((always_inline)) static inline void
blur_missing(const match_grid *grid, const match_block *block, int count, int left,
             int right, const int *const verts[2], const int nbr[2], float *spare,
             match_work *work)
{
    const size_t nbr_set = (size_t)nbr[0] + nbr[1];
    if (nbr_set > work->missing_room)
        error_handler("match_aggregate");
    int *local = work->local;
    int i = 0;
    for (int s = 0; s < 2; s++)
        for (int j = 0; j < nbr[s]; j++)
            local[verts[s][j]] = i++;
    float *in = work->missing, *out = spare;
    memset(in, 0, nbr_set * MATCH_BLOCK * sizeof(float));
    const int width = block->width;
    // The disparities of the block's first part: within the width of the
    // columns (see match_compute_disparity_map). A missing match counts 1.
    part_ints k, d;
    for (int j = 0; j < PART; j++) {
        k[j] = j;
        d[j] = block->d0 + j;
    }
    const part one = part{} + 1.0f, zero = part{};
    for (int y = 0; y < block->height; y++) {
        const int *row = grid->pixel_vert + (size_t)y * width;
        for (int x = 0; x < width; x++) {
            if (x == left)
                x = std::max(left, right);
            if (x >= width)
                break;
            float *m = in + (size_t)local[row[x]] * MATCH_BLOCK;
            for (int q = 0; q < MATCH_BLOCK; q += PART) {
                part sum;
                memcpy(&sum, m + q, sizeof sum);
                const part_ints to = x - (d + q);
                sum += k + q < count && (to < 0 || to >= width) ? one : zero;
                memcpy(m + q, &sum, sizeof sum);
            }
        }
    }
    for (int d = 0; d < BLUR_DIMS; d++) {
        for (int s = 0; s < 2; s++)
            blur_pass(nbr[s], verts[s], local, s == 0 ? 0 : nbr[0], grid->neighbours[d], in, out);
        std::swap(in, out);
    }
    if (in != work->missing)
        memcpy(work->missing, in, nbr_set * MATCH_BLOCK * sizeof(float));
}

MATCH_CLONES("avx2", "default")
void match_aggregate(const match_grid *grid, const match_block *block, int count,
                     match_work *work)
{
    // A row of cells after another, all five passes over it once the rows
    // beside it have had the first: the rows at work stay in cache, where a
    // pass over the whole table at a time went out to memory and back five
    // times. Each vertex's sums are the same. The passes go table -> scratch
    // (x), scratch -> third (y), then between third and table, each into
    // rows the later passes no longer read.
    static_assert(BLUR_DIMS == 5, "x, y and three colours");
    float *table = work->table, *scratch = work->scratch, *third = work->third;
    int *const *pairs = grid->neighbours;
    const int *start = grid->row_start;
    for (int r = 0; r <= grid->nbr_rows; r++) {
        if (r < grid->nbr_rows)
            blur_pass(start[r + 1] - start[r], nullptr, nullptr, start[r], pairs[0], table,
                      scratch);
        if (r == 0)
            continue;
        const int first = start[r - 1], nbr = start[r] - start[r - 1];
        blur_pass(nbr, nullptr, nullptr, first, pairs[1], scratch, third);
        blur_pass(nbr, nullptr, nullptr, first, pairs[2], third, table);
        blur_pass(nbr, nullptr, nullptr, first, pairs[3], table, third);
        blur_pass(nbr, nullptr, nullptr, first, pairs[4], third, table);
    }
    float *in = table, *out = scratch;

    const int *verts[2];
    int nbr[2], left, right;
    match_border_set(grid->border, block, count, verts, nbr, &left, &right);
    if (nbr[0] + nbr[1] > 0)
        blur_missing(grid, block, count, left, right, verts, nbr, out, work);

    const part infinity = part{} + std::numeric_limits<float>::infinity();
    part in_block[MATCH_BLOCK / PART];
    for (int k = 0; k < MATCH_BLOCK; k++)
        in_block[k / PART][k % PART] = k < count ? 1.0f : 0.0f;
    const int *local = work->local;
    for (int v = 0; v < grid->nbr_verts; v++) {
        const float *sums = in + (size_t)v * MATCH_BLOCK;
        const float *missing =
            local[v] >= 0 ? work->missing + (size_t)local[v] * MATCH_BLOCK : nullptr;
        float *mean = work->table + (size_t)v * MATCH_BLOCK;
        for (int q = 0; q < MATCH_BLOCK / PART; q++) {
            part sum, counted = in_block[q] * grid->border->size[v];
            memcpy(&sum, sums + q * PART, sizeof sum);
            if (missing != nullptr) {
                part m;
                memcpy(&m, missing + q * PART, sizeof m);
                counted -= in_block[q] * m;
            }
            const part quotient = counted > 0.0f ? sum / counted : infinity;
            memcpy(mean + q * PART, &quotient, sizeof quotient);
        }
    }
    for (int s = 0; s < 2; s++)
        for (int j = 0; j < nbr[s]; j++)
            work->local[verts[s][j]] = -1;
}
