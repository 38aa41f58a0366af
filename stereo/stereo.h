// stereo/stereo.h: the disparity algorithm - bounds, initial maps, bilateral
// grid, bistochastization, objective, optimisation driver and pipeline.
//
// Per-pixel arrays are row-major, width*height long; RGB image arrays hold
// red, green, blue at 3p + 0, 1, 2 for pixel p. Vertices are numbered densely
// from 0 (mesh/mesh.h) and every per-vertex vector is indexed by vertex number.
// Results whose size a procedure settles are created by it and handed out
// through pointer-to-pointer parameters; the receiver frees them with free().
// Stages that report progress take the caller's sink last (null: silent).
//
// The pipeline, stereo_compute_disparity_map, runs stereo_compute_disparity_bounds,
// stereo_compute_disparity_map_unsmoothed, stereo_compute_confidence_map,
// stereo_create_verts (over stereo_create_grid), stereo_build_Cn_Cs_matrix,
// stereo_make_problem, stereo_lbfgs (with stereo_build_data_cost, stereo_evaluate_cost,
// stereo_free_data_cost), stereo_pixel_verts and stereo_free_verts. The rest
// is called by nothing in it, each marked below: alternatives (earlier or
// plainer forms of a stage, which the tests hold the stage against) and
// diagnostics for developers.
#ifndef VOREX_STEREO_STEREO_H
#define VOREX_STEREO_STEREO_H

#include "report/report.h"
#include "mesh/mesh.h"

// Vertex-by-pixel assignment in compressed-row form.
struct splat_matrix {
    int nbr_pixels;   // width * height
    int *weight_arr;  // nbr_pixels weights, all 1 (carried, never read)
    int *pixel_arr;   // pixel indices grouped by vertex, increasing within a vertex
    int nbr_verts;
    int *offset_arr;  // nbr_verts + 1 entries; vertex v owns [offset_arr[v], offset_arr[v+1])
};

// Pixel-to-vertex record sorted to build the splat matrix.
struct vert_pixel {
    int vert_index;
    int pixel_index;
};

// Five neighbour tables (x, y, red, green, blue); table d holds, for vertex v,
// (lower neighbour, v, upper neighbour) at 3v, 3v + 1, 3v + 2.
constexpr int BLUR_DIMS = 5;

void stereo_compute_disparity_bounds(const int *I1_arr, const int *I2_arr, int width, int height,
                                     int min_d1, int max_d1, int radius, int epsilon,
                                     int **pdisp_lower_bound, int **pdisp_upper_bound,
                                     const vorex_sink *sink);
// Alternative: the earlier bounds, its match volume growing with the range.
void stereo_compute_disparity_bounds_old(const int *I1_arr, const int *I2_arr, int width,
                                         int height, int min_d1, int max_d1, int radius,
                                         int **pdisp_lower_bound, int **pdisp_upper_bound);
void stereo_compute_disparity_map_unsmoothed(int width, int height, const int *disp_lower_bound,
                                             const int *disp_upper_bound, int *disp_arr);
void stereo_compute_confidence_map(int width, int height, int min_d1, int max_d1,
                                   const int *disp_lower_bound, const int *disp_upper_bound,
                                   int *conf_arr);

// The grid alone: the vertex store, each pixel's vertex in pixel_vert (width *
// height entries, the caller's), the count of vertices and the five neighbour
// tables; what stereo_create_verts makes but the splat matrix. The most
// vertices a lookup scanned goes to *plongest_chain (may be null).
void stereo_create_grid(const int *I1_arr, int width, int height, int sample_rate_spatial,
                        int sample_rate_range, int hash_table_size, mesh *pmesh, int *pixel_vert,
                        int *pnbr_verts, int *blur_matrix[BLUR_DIMS], int *plongest_chain,
                        const vorex_sink *sink);
void stereo_create_verts(const int *I1_arr, int width, int height, int sample_rate_spatial,
                         int sample_rate_range, int hash_table_size, mesh *pmesh,
                         splat_matrix **psplat_matrix, int *blur_matrix[BLUR_DIMS],
                         const vorex_sink *sink);
void stereo_free_verts(mesh m, splat_matrix *splat, int *blur_matrix[BLUR_DIMS]);
// The vertex of each of the splat matrix's pixels into pixel_vert.
void stereo_pixel_verts(const splat_matrix *splat, int *pixel_vert);
void stereo_build_Cn_Cs_matrix(const int *I1_arr, int width, int height, mesh m,
                               const splat_matrix *splat, int *const blur_matrix[BLUR_DIMS],
                               double **pCn, int **pCs, const vorex_sink *sink);
// Diagnostic: prints Cn B Cn beside the mass of every vertex.
void stereo_build_Cn_Cs_matrix_check(const int *I1_arr, int width, int height, mesh m,
                                     const splat_matrix *splat,
                                     int *const blur_matrix[BLUR_DIMS], const int *Cs,
                                     const double *Cn, const vorex_sink *sink);

// The alternatives' data term (the pipeline's is stereo_data_cost_pair).
// Data cost of vertex v at whole disparity d: over its pixels, how far d lies
// below the lower bound plus how far above the upper bound. Summed in 64 bits
// so that no vertex and no disparity the optimiser may try can overflow; where
// a 32-bit sum would not overflow the value is the same.
inline long long stereo_vert_data_cost_wide(const splat_matrix *splat, const int *disp_lower_bound,
                                            const int *disp_upper_bound, int v, long long d)
{
    long long cost = 0;
    for (int k = splat->offset_arr[v]; k < splat->offset_arr[v + 1]; k++) {
        int p = splat->pixel_arr[k];
        long long below = disp_lower_bound[p] - d;
        long long above = d - disp_upper_bound[p];
        cost += (below > 0 ? below : 0) + (above > 0 ? above : 0);
    }
    return cost;
}

// Whole disparity below x: floor(x), except x - 1 at a negative whole number.
// A disparity beyond the 32-bit range is clamped to +-2^31 first: every bound
// lies within +-2^30, so D is linear there and the interpolation still gives
// the exact linear continuation.
inline long long stereo_lower_whole(double x)
{
    const double limit = 2147483648.0;  // 2^31
    double m = x >= 0 ? __builtin_trunc(x) : __builtin_trunc(x) - 1;
    if (!(m >= -limit))  // also catches NaN
        m = -limit;
    if (m > limit)
        m = limit;
    return (long long)m;
}

// D(v, d) of every vertex in a form read without visiting its pixels. D is
// convex and piecewise linear in d, with slope -k left of every bound of the
// vertex's k pixels and +k right of them. A vertex whose bounds span few
// disparities for its pixel count keeps D at each whole disparity of that
// span (a table); any other keeps its pixels' bound pairs, at most
// span / STEREO_TABLE_PER_PIXEL of them, and sums them. Tables take at most
// STEREO_TABLE_PER_PIXEL ints per pixel and pairs 2, whatever the disparity
// range. Every value is the exact integer sum, as the direct form gives it.
constexpr int STEREO_TABLE_PER_PIXEL = 4;

struct stereo_data_cost_vert {
    long long start;  // table: first entry in table_arr; pairs: first pair in pair_arr
    int lo;           // table: disparity of its first entry (lowest bound of the vertex)
    int span;         // table: entries (hi - lo + 1); 0 for a vertex kept as pairs
};

struct stereo_data_cost {
    int nbr_verts;
    const int *offset_arr;         // the splat matrix's (borrowed): pixel counts
    stereo_data_cost_vert *verts;  // one record per vertex
    int *table_arr;                // D(v, lo .. hi) of every table vertex, one after another
    int *pair_arr;                 // lower, upper of each pixel of every pairs vertex
};

// D(v, m) and D(v, m + 1).
inline void stereo_data_cost_pair(const stereo_data_cost *data_cost, int v, long long m,
                                  long long *pc0, long long *pc1)
{
    const stereo_data_cost_vert *r = &data_cost->verts[v];
    const long long count = data_cost->offset_arr[v + 1] - data_cost->offset_arr[v];
    if (r->span > 0) {
        // Clamp into the table and continue with slope k outside it.
        const int *t = data_cost->table_arr + r->start;
        const long long last = r->span - 1;
        const long long i = m - r->lo;
        const long long i0 = i < 0 ? 0 : (i > last ? last : i);
        const long long i1 = i + 1 < 0 ? 0 : (i + 1 > last ? last : i + 1);
        const long long out0 = i - i0, out1 = i + 1 - i1;
        *pc0 = t[i0] + count * (out0 < 0 ? -out0 : out0);
        *pc1 = t[i1] + count * (out1 < 0 ? -out1 : out1);
        return;
    }
    const int *pair = data_cost->pair_arr + 2 * r->start;
    long long c0 = 0, c1 = 0;
    for (long long k = 0; k < count; k++) {
        const long long below = pair[2 * k] - m, above = m - pair[2 * k + 1];
        c0 += (below > 0 ? below : 0) + (above > 0 ? above : 0);
        c1 += (below - 1 > 0 ? below - 1 : 0) + (above + 1 > 0 ? above + 1 : 0);
    }
    *pc0 = c0;
    *pc1 = c1;
}

void stereo_build_data_cost(const splat_matrix *splat, const int *disp_lower_bound,
                            const int *disp_upper_bound, stereo_data_cost **pdata_cost);
void stereo_free_data_cost(stereo_data_cost *data_cost);

// One evaluation of the objective of stereo_compute_cost, bit for bit, with
// the data term read from `data_cost` and a caller-owned work vector of n
// doubles: nothing is allocated. The neighbour tables are the ones
// stereo_compute_cost checks; the gradient goes into g.
void stereo_evaluate_cost(int n, int *const blur_matrix[BLUR_DIMS], const double *Cn,
                          const int *Cs, double lambda, const stereo_data_cost *data_cost,
                          const double *x, double *work_p, double *pfx, double *g);

// Alternatives: the data cost of one vertex (for stereo_print_vert) and the
// objective straight from the pixels' bounds, which stereo_evaluate_cost gives
// bit for bit without visiting pixels.
void stereo_compute_vert_data_cost(const int *I1_arr, int width, int height, int min_d1,
                                   int max_d1, const splat_matrix *splat,
                                   const int *disp_lower_bound, const int *disp_upper_bound,
                                   int vert_index, int d, int *pcost);
void stereo_compute_cost(const int *I1_arr, int width, int height, int min_d1, int max_d1, mesh m,
                         const splat_matrix *splat, int *const blur_matrix[BLUR_DIMS],
                         const double *Cn, const int *Cs, double lambda, const double *x,
                         const int *disp_lower_bound, const int *disp_upper_bound, double *pfx,
                         double **pgradient);

// The optimisation's problem: borrowed references to the pipeline's
// structures, filled by stereo_make_problem immediately before stereo_lbfgs,
// which hands the record to liblbfgs as its instance so that the callbacks
// reach the problem through it. data_cost and work_p belong to stereo_lbfgs
// for the length of its call.
struct stereo_problem {
    int min_d;
    int max_d;
    mesh vertices;
    const splat_matrix *splat;
    int *blur_matrix[BLUR_DIMS];
    const double *Cn;
    const int *Cs;
    double lambda;
    const int *disp_lower_bound;
    const int *disp_upper_bound;
    stereo_data_cost *data_cost;  // made from the bounds before the first evaluation
    double *work_p;               // one double per vertex, the evaluations' scratch
    const vorex_sink *sink;       // set by stereo_lbfgs: whose cancel request the iterations heed
    int max_iterations;           // set by stereo_lbfgs: the limit, for the sink's step
};

// A problem over the given structures, borrowed; the fields stereo_lbfgs
// sets are left empty.
void stereo_make_problem(int min_d, int max_d, mesh vertices, const splat_matrix *splat,
                         int *const blur_matrix[BLUR_DIMS], const double *Cn, const int *Cs,
                         double lambda, const int *disp_lower_bound, const int *disp_upper_bound,
                         stereo_problem *problem);

// Whether an lbfgs() status means that the optimisation did not run or broke
// down (out of memory, invalid parameters or problem size, an unknown or
// logic error, a cancel), rather than stopping by one of its rules.
bool stereo_lbfgs_status_is_failure(int status);

// Minimises the objective over one disparity per vertex from the middle of
// the range. A status that stereo_lbfgs_status_is_failure fails the run after
// the status lines are reported; any other hands out the point reached.
void stereo_lbfgs(stereo_problem *problem, int max_iterations, double **psolution, int *pstatus,
                  const vorex_sink *sink);

// What the pipeline hands out beside the rounded map.
struct stereo_map_output {
    float *disp_float_arr;  // caller's, width*height, or null: the disparity before rounding,
                            // clamped like the map
    int lbfgs_status;
    int nbr_verts;
};

// The whole method for image 1. Progress lines and the two diagnostic maps
// ("duh_disp.tiff", "duh_conf.tiff") go to the sink; `output` may be null.
void stereo_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                  int min_d1, int max_d1, int sample_rate_spatial,
                                  int sample_rate_range, int radius, int epsilon, double lambda,
                                  int max_iterations, int hash_table_size, int *disp1_arr,
                                  stereo_map_output *output, const vorex_sink *sink);

// Diagnostics: one vertex's pixels and data cost into duh.tiff and duh.in;
// every vertex in turn.
void stereo_print_vert(const int *I1_arr, int width, int height, int min_d1, int max_d1,
                       const int *disp_lower_bound, const int *disp_upper_bound, mesh m,
                       const splat_matrix *splat, int vert_index);
void stereo_print_verts(const int *I1_arr, int width, int height, int min_d1, int max_d1,
                        const int *disp_lower_bound, const int *disp_upper_bound, mesh m,
                        const splat_matrix *splat);

#endif
