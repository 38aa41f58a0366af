// match/match.h: the matching-cost term - census and colour costs over a
// block of disparities, aggregated in the bilateral grid of the grid stage,
// winner-take-all in both views, the left-right check, the fill and the
// median.
//
// The disparity range is worked through in blocks of MATCH_BLOCK disparities
// so that memory follows the block, not the range: a block's costs are one
// byte per pixel and disparity, pixel-major (pixel p, disparity d0 + k at
// p * MATCH_BLOCK + k), and every per-pixel decision is carried from block to
// block in a match_wta record. Image 1's pixel (x, y) at disparity d meets
// image 2's pixel (x - d, y). Only image 1's costs are aggregated, in image
// 1's grid: image 2's view decides on the same sliced costs, read along the
// diagonal (its pixel (x, y) at d takes image 1's (x + d, y) at d), so the two
// views disagree where a match is not mutual, as at occlusions.
#ifndef VOREX_MATCH_MATCH_H
#define VOREX_MATCH_MATCH_H

#include "report/report.h"
#include "mesh/mesh.h"
#include "stereo/stereo.h"

#include <cstddef>
#include <cstdint>

constexpr int MATCH_BLOCK = 16;

// The hot kernels are also built for a wider instruction set, chosen when the
// program loads (an ifunc resolver). ThreadSanitizer's runtime is not yet up
// when resolvers run, and clang wants the attribute on every declaration of
// such a function, so those builds keep the plain kernels.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define MATCH_CLONES(...)
#else
#define MATCH_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
// A block's row of costs or floats as one value: the compiler's vector
// extension, in SSE2 registers on x86-64 and plain code elsewhere. Loaded and
// stored through memcpy, so rows need no alignment.
typedef uint8_t match_bytes __attribute__((vector_size(MATCH_BLOCK)));
typedef float match_floats __attribute__((vector_size(4 * MATCH_BLOCK)));
// A cost byte: census and colour terms, 0..MATCH_TERM_MAX each. A match that
// falls outside the other image has no cost.
constexpr int MATCH_TERM_MAX = 127;
constexpr uint8_t MATCH_NO_COST = 255;
// Weight of a pixel's own cost beside its vertex's aggregated curve.
constexpr float MATCH_OWN_WEIGHT = 0.1f;

// Guarded allocation of a large array (on 2 MB pages where the system allows);
// released with free().
void *match_alloc(size_t size);

// 7x7 census of the grey image: bit k set when the k-th neighbour (raster
// order, the centre left out) is darker than the centre; the border repeats.
void match_census(const int *I_arr, int width, int height, uint64_t *census_arr);

// The two terms as bytes: census distance 0..48 and the summed absolute RGB
// difference 0..765, each through 1 - exp(-c / k).
void match_cost_tables(uint8_t census_table[49], uint8_t colour_table[766]);

// The widest instructions the block costs may use, where the processor has
// them; every kernel gives the same bytes, and the tests hold each against
// the plain code.
enum match_kernel { MATCH_PLAIN, MATCH_AVX2, MATCH_AVX512 };

// Everything the block costs are made from, for both images.
struct match_images {
    int width;
    int height;
    const uint64_t *census1;
    const uint64_t *census2;
    const uint8_t *rgb1;  // 3 bytes per pixel
    const uint8_t *rgb2;
    const uint8_t *census_table;
    const uint8_t *colour_table;
    match_kernel widest;
};

// Image 1's costs for disparities d0 .. d0 + count - 1 (count <= MATCH_BLOCK);
// entries k >= count hold MATCH_NO_COST.
void match_block_cost(const match_images *images, int d0, int count, uint8_t *cost1);

// A block of image 1's costs.
struct match_block {
    const uint8_t *cost1;
    int width;
    int height;
    int d0;
};

// Where image 1's matches can fall outside image 2: columns near the sides,
// whose vertices lie in the first and last cells along x. Every other vertex
// counts all its pixels at every disparity.
struct match_border {
    float *size;         // pixels of each vertex, blurred as the counts are
    int *column_cell;    // cell along x of each column
    int *by_cell;        // the vertices in increasing order of that cell
    int *cell_start;     // where each cell's vertices begin there; one past the last at the end
    int nbr_cells;
};

// Image 1's grid: the vertex of every pixel, each vertex's two
// neighbours along each of the five dimensions (lower, upper; -1 where the
// grid has none) and its border.
struct match_grid {
    int nbr_verts;
    const int *pixel_vert;
    int *const *neighbours;
    const match_border *border;
};

// The neighbours of a grid made by stereo_create_verts from its five tables,
// which are released (and set to null) on the way; released with free().
void match_grid_neighbours(int nbr_verts, int *blur_matrix[BLUR_DIMS],
                           int *neighbours[BLUR_DIMS]);

// The border of such a grid over a width x height image; its arrays are
// released with free().
void match_border_index(mesh vertices, int width, int height, const int *pixel_vert,
                        int nbr_verts, int *const *neighbours, match_border *border);

// The vertices whose count of matches in a block of `count` disparities
// falls short of their size: two runs of the border's by_cell, verts[s] of
// nbr[s] vertices; the columns that miss some match are [0, left) and
// [right, width).
void match_border_set(const match_border *border, const match_block *block, int count,
                      const int *verts[2], int nbr[2], int *pleft, int *pright);

// What the aggregation works in: `table` and `scratch` hold MATCH_BLOCK
// floats per vertex, `local` one int per vertex (all -1 between calls),
// `missing` MATCH_BLOCK floats
// for each of `missing_room` vertices, as many as match_border_set names in
// any block.
struct match_work {
    float *table;
    float *scratch;
    int *local;
    float *missing;
    size_t missing_room;
};

// Aggregates a block of `count` disparities: sums each vertex's costs and
// its count of matches per disparity, blurs both with [1 2 1] along each of
// the five dimensions over the vertices that exist, and leaves their
// quotient (infinity where no match counted, and at k >= count) in `table`,
// MATCH_BLOCK floats per vertex.
void match_aggregate(const match_grid *grid, const match_block *block, int count,
                     match_work *work);

// What the winner-take-all keeps of each pixel between blocks; beside it, in
// an array of its own that only image 1's view keeps, the pixel's second:
// the lowest cost two or more disparities away from the best.
struct match_wta {
    float best;     // lowest cost so far
    float below;    // cost one disparity below the best (infinity: none)
    float above;    // cost one disparity above it
    float prev;     // cost of the last disparity seen
    int best_d;     // disparity of the best, min - 2 before any
};
// What image 2's view keeps of each pixel: its lowest cost so far and where.
// Its disparity serves the left-right check alone, which a whole one does as
// well: no sub-pixel step, no second.
struct match_best {
    float best;  // infinity before any
    int best_d;
};

// `second` may be null.
void match_wta_start(size_t nbr_pixels, int min_d, match_wta *wta, float *second);

// Slices a block into each pixel's decision: the cost of pixel p at d is its
// vertex's aggregated curve plus MATCH_OWN_WEIGHT times its own cost (its
// vertex's curve in place of a cost it has not). `table` as match_aggregate
// leaves it; `second` may be null. Given `best2`, image 2's pixels decide on
// the same costs too (none where their match falls outside image 1), a row
// at a time in `row_best` and `row_place`, width + 2 * MATCH_BLOCK entries
// each.
void match_slice(const match_block *block, const int *pixel_vert, const float *table, int count,
                 match_wta *wta, float *second, match_best *best2, float *row_best,
                 int *row_place);

// The sub-pixel disparity of each pixel (a parabola through the best and its
// neighbours) and, given the seconds, its distinctiveness 0..1 (how far the
// best lies below its second). A pixel with no cost at all takes the middle
// of the range and 0. `second` and `distinct` may be null together.
void match_wta_result(size_t nbr_pixels, const match_wta *wta, const float *second, int min_d,
                      int max_d, float *disp, float *distinct);

// Left-right check and fill, in place on image 1's map: a pixel whose
// disparity differs by more than 1 from image 2's at the pixel it meets is
// unreliable (reliable_arr 0, else 1) and takes the smaller of the nearest
// reliable disparities to its left and right in its row.
void match_left_right(int width, int height, const float *disp2, float *disp1,
                      uint8_t *reliable_arr);

// 5x5 median (the window cut at the border) of a map into `out`.
void match_median(int width, int height, const float *in, float *out);

// The whole term for image 1: disp1_arr rounded half away from zero,
// disp_float_arr (may be null) before rounding, both within the range; a
// confidence 0..255 per pixel goes to the sink as "duh_conf.tiff" and the
// map before the left-right check as "duh_disp.tiff".
void match_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                 int min_d1, int max_d1, int sample_rate_spatial,
                                 int sample_rate_range, int hash_table_size, int *disp1_arr,
                                 float *disp_float_arr, int *pnbr_verts, const vorex_sink *sink);

#endif
