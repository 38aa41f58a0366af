// match/match_aggregate.cpp: match_aggregate
//
// Sums and counts are blurred alike so that their quotient weighs each
// matched pixel once, whatever its vertex's size and however many of its
// matches fall outside the other image. A neighbour the grid lacks (the
// table names the vertex itself) adds nothing.
#include "match/match.h"
#include "stereo/stereo.h"

#include <cstring>
#include <limits>

constexpr int ROW = 2 * MATCH_BLOCK;  // sums, then counts

static void splat(const match_grid *grid, int nbr_pixels, const uint8_t *cost, float *table)
{
    memset(table, 0, (size_t)grid->nbr_verts * ROW * sizeof(float));
    for (int p = 0; p < nbr_pixels; p++) {
        float *row = table + (size_t)grid->pixel_vert[p] * ROW;
        const uint8_t *c = cost + (size_t)p * MATCH_BLOCK;
        for (int k = 0; k < MATCH_BLOCK; k++) {
            const bool known = c[k] != MATCH_NO_COST;
            row[k] += known ? (float)c[k] : 0.0f;
            row[MATCH_BLOCK + k] += known ? 1.0f : 0.0f;
        }
    }
}

static void blur_pass(int nbr_verts, const int *triples, const float *in, float *out)
{
    static const float none[ROW] = {};
    for (int v = 0; v < nbr_verts; v++) {
        const int lo = triples[3 * (size_t)v], hi = triples[3 * (size_t)v + 2];
        const float *a = lo != v ? in + (size_t)lo * ROW : none;
        const float *b = in + (size_t)v * ROW;
        const float *c = hi != v ? in + (size_t)hi * ROW : none;
        float *o = out + (size_t)v * ROW;
        for (int j = 0; j < ROW; j++)
            o[j] = a[j] + 2.0f * b[j] + c[j];
    }
}

void match_aggregate(const match_grid *grid, int nbr_pixels, const uint8_t *cost, float *table,
                     float *scratch)
{
    splat(grid, nbr_pixels, cost, table);
    float *in = table, *out = scratch;
    for (int d = 0; d < BLUR_DIMS; d++) {
        blur_pass(grid->nbr_verts, grid->blur_matrix[d], in, out);
        float *t = in;
        in = out;
        out = t;
    }
    const float infinity = std::numeric_limits<float>::infinity();
    for (int v = 0; v < grid->nbr_verts; v++) {
        const float *r = in + (size_t)v * ROW;
        float *o = table + (size_t)v * ROW;
        for (int k = 0; k < MATCH_BLOCK; k++)
            o[k] = r[MATCH_BLOCK + k] > 0.0f ? r[k] / r[MATCH_BLOCK + k] : infinity;
    }
}
