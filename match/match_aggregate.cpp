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

__attribute__((always_inline)) static inline void
splat(const match_grid *grid, const match_block *block, float *table, uint8_t *buffer)
{
    typedef float quarter __attribute__((vector_size(16)));
    typedef int32_t quarter_ints __attribute__((vector_size(16)));
    typedef uint8_t quarter_bytes __attribute__((vector_size(4)));
    memset(table, 0, (size_t)grid->nbr_verts * ROW * sizeof(float));
    const quarter_bytes none = {};
    for (int y = 0; y < block->height; y++) {
        const uint8_t *costs = match_block_row(block, y, buffer);
        for (int x = 0; x < block->width; x++) {
            const size_t p = (size_t)y * block->width + x;
            float *row = table + (size_t)grid->pixel_vert[p] * ROW;
            const uint8_t *c = costs + (size_t)x * MATCH_BLOCK;
            for (int q = 0; q < MATCH_BLOCK; q += 4) {
                quarter_bytes b;
                memcpy(&b, c + q, sizeof b);
                // 1 where the cost is known, else 0; the known cost, else 0.
                const quarter known =
                    1.0f + __builtin_convertvector(
                               __builtin_convertvector(b == (none + MATCH_NO_COST), quarter_ints),
                               quarter);
                quarter sum, count;
                memcpy(&sum, row + q, sizeof sum);
                memcpy(&count, row + MATCH_BLOCK + q, sizeof count);
                sum += known * __builtin_convertvector(b, quarter);
                count += known;
                memcpy(row + q, &sum, sizeof sum);
                memcpy(row + MATCH_BLOCK + q, &count, sizeof count);
            }
        }
    }
}

__attribute__((always_inline)) static inline void blur_pass(int nbr_verts, const int *triples,
                                                            const float *in, float *out)
{
    static const float none[ROW] = {};
    for (int v = 0; v < nbr_verts; v++) {
        const int lo = triples[3 * (size_t)v], hi = triples[3 * (size_t)v + 2];
        const float *__restrict a = lo != v ? in + (size_t)lo * ROW : none;
        const float *__restrict b = in + (size_t)v * ROW;
        const float *__restrict c = hi != v ? in + (size_t)hi * ROW : none;
        float *__restrict o = out + (size_t)v * ROW;
        for (int j = 0; j < ROW; j++)
            o[j] = a[j] + 2.0f * b[j] + c[j];
    }
}

MATCH_CLONES("avx2", "default")
void match_aggregate(const match_grid *grid, const match_block *block, float *table, float *scratch,
                     uint8_t *row)
{
    splat(grid, block, table, row);
    float *in = table, *out = scratch;
    for (int d = 0; d < BLUR_DIMS; d++) {
        blur_pass(grid->nbr_verts, grid->blur_matrix[d], in, out);
        float *t = in;
        in = out;
        out = t;
    }
    const match_floats infinity = match_floats{} + std::numeric_limits<float>::infinity();
    for (int v = 0; v < grid->nbr_verts; v++) {
        match_floats sum, count;
        memcpy(&sum, in + (size_t)v * ROW, sizeof sum);
        memcpy(&count, in + (size_t)v * ROW + MATCH_BLOCK, sizeof count);
        const match_floats mean = count > 0.0f ? sum / count : infinity;
        memcpy(table + (size_t)v * ROW, &mean, sizeof mean);
    }
}
