// match/match_compute_disparity_map.cpp: match_compute_disparity_map
//
// The matching-cost term, stage by stage: census and colour of both images,
// image 1's grid (the grid stage's, stereo_create_verts), then block after
// block of disparities image 1's costs, their aggregation in the grid and
// the slice into both views' winner-take-all; last the sub-pixel
// disparities, the left-right check and fill, the median and the
// confidence. Disparities whose match lies outside image 2 for every pixel
// are not searched. The pipeline owns everything it makes for the length of
// the call and frees it all, also when a stage fails the run.
#include "match/match.h"
#include "image/image.h"
#include "main/failure.h"
#include "stereo/stereo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

struct match_state {
    uint64_t *census[2];
    uint8_t *rgb[2];
    // Image 1's grid.
    mesh vertices;
    int nbr_verts;
    int *blur_matrix[BLUR_DIMS];
    int *neighbours[BLUR_DIMS];
    int *pixel_vert;
    match_border border;
    uint8_t *cost;
    float *row_best;
    int *row_place;
    match_work work;
    // Both views' decisions.
    match_wta *wta;
    float *second;
    match_best *best2;
    float *disp[2];
    float *distinct;
    float *filtered;
    uint8_t *reliable;
    int *grey;
};

static void free_work(match_work *w)
{
    free(w->table);
    free(w->scratch);
    free(w->local);
    free(w->missing);
    *w = match_work{};
}

static void release(match_state *s)
{
    stereo_free_verts(s->vertices, nullptr, s->blur_matrix);
    for (int d = 0; d < BLUR_DIMS; d++)
        free(s->neighbours[d]);
    free(s->pixel_vert);
    free(s->border.size);
    free(s->border.column_cell);
    free(s->border.by_cell);
    free(s->border.cell_start);
    for (int i = 0; i < 2; i++) {
        free(s->census[i]);
        free(s->rgb[i]);
        free(s->disp[i]);
    }
    free(s->wta);
    free(s->second);
    free(s->best2);
    free(s->distinct);
    free(s->cost);
    free(s->row_best);
    free(s->row_place);
    free_work(&s->work);
    free(s->filtered);
    free(s->reliable);
    free(s->grey);
}

static void diagnostic(const vorex_sink *sink, const char *name, int width, int height,
                       const int *image_arr)
{
    if (sink != nullptr && sink->diagnostic != nullptr)
        sink->diagnostic(sink->context, name, width, height, image_arr);
}

// A caller's request to stop is heard between stages and between blocks of
// disparities; what the run holds is freed on the way out.
static void heed_cancel(const vorex_sink *sink)
{
    if (report_cancelled(sink))
        cancel_error();
}

static int round_disparity(float d)
{
    return (int)(d >= 0 ? std::trunc(d + 0.5f) : std::trunc(d - 0.5f));
}

// Image 1's grid: the grid stage's vertices and neighbours, without its splat
// matrix, as only each pixel's vertex is read here.
static void make_grid(const int *I_arr, int width, int height, int sample_rate_spatial,
                      int sample_rate_range, int hash_table_size, match_state *s,
                      const vorex_sink *sink)
{
    s->pixel_vert = (int *)match_alloc((size_t)width * height * sizeof(int));
    stereo_create_grid(I_arr, width, height, sample_rate_spatial, sample_rate_range,
                       hash_table_size, &s->vertices, s->pixel_vert, &s->nbr_verts,
                       s->blur_matrix, nullptr, sink);
    match_grid_neighbours(s->nbr_verts, s->blur_matrix, s->neighbours);
    match_border_index(s->vertices, width, height, s->pixel_vert, s->nbr_verts, s->neighbours,
                       &s->border);
    // The store of cells is not needed past here.
    mesh_free(s->vertices);
    s->vertices = nullptr;
}

static void run(match_state *s, int width, int height, const int *I1_arr, const int *I2_arr,
                int min_d1, int max_d1, int sample_rate_spatial, int sample_rate_range,
                int hash_table_size, int *disp1_arr, float *disp_float_arr, int *pnbr_verts,
                const vorex_sink *sink)
{
    const size_t n = (size_t)width * height;
    const int lo_d = std::min(min_d1, max_d1), hi_d = std::max(min_d1, max_d1);
    // Disparities at which some pixel meets image 2.
    const int first = std::max(lo_d, -(width - 1)), last = std::min(hi_d, width - 1);

    report_line(sink, "Computing the census of both images ...\n");
    const int *images[2] = {I1_arr, I2_arr};
    for (int i = 0; i < 2; i++) {
        s->census[i] = (uint64_t *)match_alloc(n * sizeof(uint64_t));
        match_census(images[i], width, height, s->census[i]);
        s->rgb[i] = (uint8_t *)match_alloc(3 * n);
        for (size_t p = 0; p < 3 * n; p++)
            s->rgb[i][p] = (uint8_t)std::clamp(images[i][p], 0, 255);
    }
    uint8_t census_table[49], colour_table[766];
    match_cost_tables(census_table, colour_table);
    report_line(sink, "Computing the census of both images ... done.\n");
    heed_cancel(sink);

    report_line(sink, "Creating the bilateral space verts ...\n");
    make_grid(I1_arr, width, height, sample_rate_spatial, sample_rate_range, hash_table_size, s,
              sink);
    report_line(sink, "Creating the bilateral space verts ... done.\n");
    heed_cancel(sink);

    report_line(sink, "Matching disparities %d to %d ...\n", first, last);
    const int nbr_verts = s->nbr_verts;
    match_work *work = &s->work;
    work->table = (float *)match_alloc(((size_t)nbr_verts + 1) * MATCH_BLOCK * sizeof(float));
    work->scratch = (float *)match_alloc(((size_t)nbr_verts + 1) * MATCH_BLOCK * sizeof(float));
    work->local = (int *)myMalloc(((size_t)nbr_verts + 1) * sizeof(int));
    std::fill(work->local, work->local + nbr_verts + 1, -1);
    // Room for the largest set of vertices near the sides in any block.
    for (long long d0 = first; d0 <= last; d0 += MATCH_BLOCK) {
        const match_block block = {nullptr, width, height, (int)d0};
        const int count = (int)std::min<long long>(MATCH_BLOCK, last - d0 + 1);
        const int *verts[2];
        int nbr[2], left, right;
        match_border_set(&s->border, &block, count, verts, nbr, &left, &right);
        work->missing_room = std::max(work->missing_room, (size_t)nbr[0] + nbr[1]);
    }
    work->missing = (float *)match_alloc(work->missing_room * MATCH_BLOCK * sizeof(float));
    s->cost = (uint8_t *)match_alloc(n * MATCH_BLOCK);
    s->row_best = (float *)myMalloc(((size_t)width + 2 * MATCH_BLOCK) * sizeof(float));
    s->row_place = (int *)myCalloc((size_t)width + 2 * MATCH_BLOCK, sizeof(int));
    s->wta = (match_wta *)match_alloc(n * sizeof(match_wta));
    s->second = (float *)match_alloc(n * sizeof(float));
    match_wta_start(n, first, s->wta, s->second);
    s->best2 = (match_best *)match_alloc(n * sizeof(match_best));
    for (size_t p = 0; p < n; p++)
        s->best2[p] = {std::numeric_limits<float>::infinity(), first};
    const match_images pair = {width,     height,    s->census[0], s->census[1],  s->rgb[0],
                               s->rgb[1], census_table, colour_table, MATCH_AVX512};
    const match_grid grid = {nbr_verts, s->pixel_vert, s->neighbours, &s->border};
    for (long long d0 = first; d0 <= last; d0 += MATCH_BLOCK) {
        heed_cancel(sink);
        report_step(sink, (int)(d0 - first), last - first + 1);
        const int count = (int)std::min<long long>(MATCH_BLOCK, last - d0 + 1);
        match_block_cost(&pair, (int)d0, count, s->cost);
        const match_block block = {s->cost, width, height, (int)d0};
        match_aggregate(&grid, &block, count, work);
        match_slice(&block, s->pixel_vert, work->table, count, s->wta, s->second, s->best2,
                    s->row_best, s->row_place);
    }
    free(s->cost);
    s->cost = nullptr;
    free(s->row_best);
    free(s->row_place);
    s->row_best = nullptr;
    s->row_place = nullptr;
    free_work(work);
    if (last >= first)
        report_step(sink, last - first + 1, last - first + 1);
    report_line(sink, "Matching disparities %d to %d ... done.\n", first, last);
    heed_cancel(sink);

    report_line(sink, "Checking left against right ...\n");
    s->distinct = (float *)match_alloc(n * sizeof(float));
    for (int i = 0; i < 2; i++)
        s->disp[i] = (float *)match_alloc(n * sizeof(float));
    match_wta_result(n, s->wta, s->second, first, last, s->disp[0], s->distinct);
    free(s->wta);
    free(s->second);
    s->wta = nullptr;
    s->second = nullptr;
    // Image 2's pixels with no match at all take the middle, as image 1's do.
    const float middle = (float)(0.5 * ((double)first + (double)last));
    for (size_t p = 0; p < n; p++)
        s->disp[1][p] = std::isfinite(s->best2[p].best) ? (float)s->best2[p].best_d : middle;
    free(s->best2);
    s->best2 = nullptr;
    float *disp = s->disp[0];
    s->grey = (int *)match_alloc(n * sizeof(int));
    int *grey = s->grey;
    for (size_t p = 0; p < n; p++)
        grey[p] = round_disparity(disp[p]);
    image_normalize(grey, grey, (int)n, min_d1, max_d1);
    diagnostic(sink, "duh_disp.tiff", width, height, grey);

    s->reliable = (uint8_t *)myMalloc(n);
    match_left_right(width, height, s->disp[1], disp, s->reliable);
    s->filtered = (float *)match_alloc(n * sizeof(float));
    match_median(width, height, disp, s->filtered);
    for (size_t p = 0; p < n; p++)
        grey[p] = s->reliable[p] ? (int)std::lround(255.0f * s->distinct[p]) : 0;
    diagnostic(sink, "duh_conf.tiff", width, height, grey);
    report_line(sink, "Checking left against right ... done.\n");

    for (size_t p = 0; p < n; p++) {
        const float d = std::clamp(s->filtered[p], (float)lo_d, (float)hi_d);
        disp1_arr[p] = std::clamp(round_disparity(d), lo_d, hi_d);
        if (disp_float_arr != nullptr)
            disp_float_arr[p] = d;
    }
    *pnbr_verts = s->nbr_verts;
}

void match_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                 int min_d1, int max_d1, int sample_rate_spatial,
                                 int sample_rate_range, int hash_table_size, int *disp1_arr,
                                 float *disp_float_arr, int *pnbr_verts, const vorex_sink *sink)
{
    match_state s = {};
    try {
        run(&s, width, height, I1_arr, I2_arr, min_d1, max_d1, sample_rate_spatial,
            sample_rate_range, hash_table_size, disp1_arr, disp_float_arr, pnbr_verts, sink);
    } catch (...) {
        release(&s);
        throw;
    }
    release(&s);
}
