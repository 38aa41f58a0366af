// match/match_compute_disparity_map.cpp: match_compute_disparity_map
//
// The matching-cost term, stage by stage: census and colour of both images,
// the grid of each view (the grid stage's, stereo_create_verts), then block
// after block of disparities the costs of image 1 (image 2's view reads them
// shifted), and for each view the aggregation in its grid and the slice into its
// winner-take-all; last the sub-pixel disparities, the left-right check and
// fill, the median and the confidence. Disparities whose match lies outside
// image 2 for every pixel are not searched. The pipeline owns everything it
// makes for the length of the call and frees it all, also when a stage
// fails the run.
#include "match/match.h"
#include "image/image.h"
#include "main/failure.h"
#include "stereo/stereo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

struct match_view {
    mesh vertices;
    splat_matrix *splat;
    int *blur_matrix[BLUR_DIMS];
    int *neighbours[BLUR_DIMS];
    int *pixel_vert;
    match_border border;
    match_wta *wta;
    float *second;  // image 1's view only
    float *disp;
    float *distinct;
};

struct match_state {
    uint64_t *census[2];
    uint8_t *rgb[2];
    uint8_t *cost;
    match_work work;
    match_view view[2];
    float *filtered;
    uint8_t *reliable;
    int *grey;
};

static void free_work(match_work *w)
{
    free(w->table);
    free(w->scratch);
    free(w->local);
    free(w->row);
    free(w->missing);
    *w = match_work{};
}

static void release(match_state *s)
{
    for (int i = 0; i < 2; i++) {
        free(s->census[i]);
        free(s->rgb[i]);
        match_view *v = &s->view[i];
        stereo_free_verts(v->vertices, v->splat, v->blur_matrix);
        for (int d = 0; d < BLUR_DIMS; d++)
            free(v->neighbours[d]);
        free(v->pixel_vert);
        free(v->border.size);
        free(v->border.column_cell);
        free(v->border.by_cell);
        free(v->border.cell_start);
        free(v->wta);
        free(v->second);
        free(v->disp);
        free(v->distinct);
    }
    free(s->cost);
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

// The grid of image `I_arr`; the splat matrix is only read for each pixel's
// vertex and released at once (its count of vertices stays).
static void make_grid(const int *I_arr, int width, int height, int sample_rate_spatial,
                      int sample_rate_range, int hash_table_size, match_view *v,
                      const vorex_sink *sink)
{
    stereo_create_verts(I_arr, width, height, sample_rate_spatial, sample_rate_range,
                        hash_table_size, &v->vertices, &v->splat, v->blur_matrix, sink);
    v->pixel_vert = (int *)match_alloc((size_t)width * height * sizeof(int));
    stereo_pixel_verts(v->splat, v->pixel_vert);
    free(v->splat->weight_arr);
    free(v->splat->pixel_arr);
    free(v->splat->offset_arr);
    v->splat->weight_arr = v->splat->pixel_arr = v->splat->offset_arr = nullptr;
    match_grid_neighbours(v->splat->nbr_verts, v->blur_matrix, v->neighbours);
    match_border_index(v->vertices, width, height, v->pixel_vert, v->splat->nbr_verts,
                       v->neighbours, &v->border);
    // The store of cells is not needed past here.
    mesh_free(v->vertices);
    v->vertices = nullptr;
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
    for (int i = 0; i < 2; i++)
        make_grid(images[i], width, height, sample_rate_spatial, sample_rate_range,
                  hash_table_size, &s->view[i], sink);
    report_line(sink, "Creating the bilateral space verts ... done.\n");
    heed_cancel(sink);

    report_line(sink, "Matching disparities %d to %d ...\n", first, last);
    const int most_verts = std::max(s->view[0].splat->nbr_verts, s->view[1].splat->nbr_verts);
    match_work *work = &s->work;
    work->table = (float *)match_alloc(((size_t)most_verts + 1) * MATCH_BLOCK * sizeof(float));
    work->scratch = (float *)match_alloc(((size_t)most_verts + 1) * MATCH_BLOCK * sizeof(float));
    work->local = (int *)myMalloc(((size_t)most_verts + 1) * sizeof(int));
    std::fill(work->local, work->local + most_verts + 1, -1);
    work->row = (uint8_t *)myMalloc((size_t)width * MATCH_BLOCK);
    // Room for the largest set of vertices near the sides in any block.
    for (long long d0 = first; d0 <= last; d0 += MATCH_BLOCK)
        for (int i = 0; i < 2; i++) {
            const match_block block = {nullptr, width, height, (int)d0, i == 1};
            const int count = (int)std::min<long long>(MATCH_BLOCK, last - d0 + 1);
            const int *verts[2];
            int nbr[2], left, right;
            match_border_set(&s->view[i].border, &block, count, verts, nbr, &left, &right);
            work->missing_room = std::max(work->missing_room, (size_t)nbr[0] + nbr[1]);
        }
    work->missing = (float *)match_alloc(work->missing_room * MATCH_BLOCK * sizeof(float));
    s->cost = (uint8_t *)match_alloc(n * MATCH_BLOCK);
    for (int i = 0; i < 2; i++) {
        s->view[i].wta = (match_wta *)match_alloc(n * sizeof(match_wta));
        // Image 2's view serves the left-right check alone: no seconds.
        if (i == 0)
            s->view[i].second = (float *)match_alloc(n * sizeof(float));
        match_wta_start(n, first, s->view[i].wta, s->view[i].second);
    }
    const match_images pair = {width,     height,    s->census[0], s->census[1],
                               s->rgb[0], s->rgb[1], census_table, colour_table};
    for (long long d0 = first; d0 <= last; d0 += MATCH_BLOCK) {
        heed_cancel(sink);
        report_step(sink, (int)(d0 - first), last - first + 1);
        const int count = (int)std::min<long long>(MATCH_BLOCK, last - d0 + 1);
        match_block_cost(&pair, (int)d0, count, s->cost);
        for (int i = 0; i < 2; i++) {
            match_view *v = &s->view[i];
            const match_grid grid = {v->splat->nbr_verts, v->pixel_vert, v->neighbours,
                                     &v->border};
            const match_block block = {s->cost, width, height, (int)d0, i == 1};
            match_aggregate(&grid, &block, count, work);
            match_slice(&block, v->pixel_vert, work->table, count, v->wta, v->second,
                        work->row);
        }
    }
    free(s->cost);
    s->cost = nullptr;
    free_work(work);
    if (last >= first)
        report_step(sink, last - first + 1, last - first + 1);
    report_line(sink, "Matching disparities %d to %d ... done.\n", first, last);
    heed_cancel(sink);

    report_line(sink, "Checking left against right ...\n");
    for (int i = 0; i < 2; i++) {
        match_view *v = &s->view[i];
        v->disp = (float *)match_alloc(n * sizeof(float));
        if (i == 0)
            v->distinct = (float *)match_alloc(n * sizeof(float));
        match_wta_result(n, v->wta, v->second, first, last, v->disp, v->distinct);
        free(v->wta);
        free(v->second);
        v->wta = nullptr;
        v->second = nullptr;
    }
    float *disp = s->view[0].disp;
    s->grey = (int *)match_alloc(n * sizeof(int));
    int *grey = s->grey;
    for (size_t p = 0; p < n; p++)
        grey[p] = round_disparity(disp[p]);
    image_normalize(grey, grey, (int)n, min_d1, max_d1);
    diagnostic(sink, "duh_disp.tiff", width, height, grey);

    s->reliable = (uint8_t *)myMalloc(n);
    match_left_right(width, height, s->view[1].disp, disp, s->reliable);
    s->filtered = (float *)match_alloc(n * sizeof(float));
    match_median(width, height, disp, s->filtered);
    for (size_t p = 0; p < n; p++)
        grey[p] = s->reliable[p] ? (int)std::lround(255.0f * s->view[0].distinct[p]) : 0;
    diagnostic(sink, "duh_conf.tiff", width, height, grey);
    report_line(sink, "Checking left against right ... done.\n");

    for (size_t p = 0; p < n; p++) {
        const float d = std::clamp(s->filtered[p], (float)lo_d, (float)hi_d);
        disp1_arr[p] = std::clamp(round_disparity(d), lo_d, hi_d);
        if (disp_float_arr != nullptr)
            disp_float_arr[p] = d;
    }
    *pnbr_verts = s->view[0].splat->nbr_verts;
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
