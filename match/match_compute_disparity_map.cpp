// match/match_compute_disparity_map.cpp: match_compute_disparity_map
//
// The matching-cost term, stage by stage: census and colour of both images;
// then each view in turn - its grid (the grid stage's, stereo_create_grid,
// over the view's own colours), block after block of disparities its costs
// aggregated into its vertices' curves, and strip after strip of rows its
// sliced costs, smoothed along four paths, into each pixel's winner; last
// the sub-pixel disparities, the left-right check and fill, the median and
// the confidence. Disparities whose match lies outside the other image for
// every pixel are not searched. The pipeline owns everything it makes for
// the length of the call and frees it all, also when a stage fails the run.
#include "match/match.h"
#include "image/image.h"
#include "main/failure.h"
#include "stereo/stereo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

// One view's grid and what its rounds work in.
struct match_view_state {
    mesh vertices;
    int nbr_verts;
    int *blur_matrix[BLUR_DIMS];
    int *neighbours[BLUR_DIMS];
    int *pixel_vert;
    match_border border;
    match_work work;
};

// What both views work in, one after the other, each kept from one use to
// the next and grown only when a use needs more, so that its pages are
// faulted in once: `volume` holds a block's costs of the whole image in the
// first round and a strip's sliced costs in the second, `tables` the
// aggregation's table and scratch in the first and a strip's sums in the
// second; then the curves, a row's costs and the paths' slots.
struct match_buffers {
    void *volume;
    size_t volume_room;
    void *tables;
    size_t tables_room;
    void *curves;
    size_t curves_room;
    uint8_t *row_cost;
    int16_t *path_work;
};

struct match_state {
    uint64_t *census[2];
    uint8_t *rgb[2];
    match_view_state view;
    match_buffers buffers;
    // Both views' decisions.
    match_wta *wta;  // a strip's, then its disparities
    float *second;
    float *disp[2];
    float *distinct;
    float *filtered;
    uint8_t *reliable;
    int *grey;
};

// The buffer *p with room for `need` bytes, made anew when it has less.
static void *room(void **p, size_t *have, size_t need)
{
    if (*p == nullptr || need > *have) {
        free(*p);
        *p = nullptr;
        *have = 0;
        *p = myMalloc(need);
        *have = need;
    }
    return *p;
}

static void release_view(match_view_state *v)
{
    stereo_free_verts(v->vertices, nullptr, v->blur_matrix);
    for (int d = 0; d < BLUR_DIMS; d++)
        free(v->neighbours[d]);
    free(v->pixel_vert);
    free(v->border.size);
    free(v->border.column_cell);
    free(v->border.by_cell);
    free(v->border.cell_start);
    // The table and scratch are the buffers' own.
    free(v->work.local);
    free(v->work.missing);
    *v = match_view_state{};
}

static void release(match_state *s)
{
    release_view(&s->view);
    free(s->buffers.volume);
    free(s->buffers.tables);
    free(s->buffers.curves);
    free(s->buffers.row_cost);
    free(s->buffers.path_work);
    for (int i = 0; i < 2; i++) {
        free(s->census[i]);
        free(s->rgb[i]);
        free(s->disp[i]);
    }
    free(s->wta);
    free(s->second);
    free(s->distinct);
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

// A view's grid: the grid stage's vertices and neighbours over the view's own
// colours, without its splat matrix, as only each pixel's vertex is read
// here.
static void make_grid(const int *I_arr, int width, int height, int sample_rate_spatial,
                      int sample_rate_range, int hash_table_size, match_view_state *v,
                      const vorex_sink *sink)
{
    v->pixel_vert = (int *)myMalloc((size_t)width * height * sizeof(int));
    stereo_create_grid(I_arr, width, height, sample_rate_spatial, sample_rate_range,
                       hash_table_size, &v->vertices, v->pixel_vert, &v->nbr_verts,
                       v->blur_matrix, nullptr, sink);
    match_grid_neighbours(v->nbr_verts, v->blur_matrix, v->neighbours);
    match_border_index(v->vertices, width, height, v->pixel_vert, v->nbr_verts, v->neighbours,
                       &v->border);
    // The store of cells is not needed past here.
    mesh_free(v->vertices);
    v->vertices = nullptr;
}

// First round of a view: block after block of disparities first .. last,
// its costs aggregated in its grid and kept as its vertices' curves.
static void view_curves(const match_images *pair, int first, int last, int stride,
                        match_view_state *v, match_buffers *b, const vorex_sink *sink,
                        long long done, long long total)
{
    const int width = pair->width, height = pair->height;
    const size_t n = (size_t)width * height;
    const int nbr_verts = v->nbr_verts;
    match_work *work = &v->work;
    uint8_t *cost = (uint8_t *)room(&b->volume, &b->volume_room, n * MATCH_BLOCK);
    const size_t table = ((size_t)nbr_verts + 1) * MATCH_BLOCK;
    work->table = (float *)room(&b->tables, &b->tables_room, 2 * table * sizeof(float));
    work->scratch = work->table + table;
    work->local = (int *)myMalloc(((size_t)nbr_verts + 1) * sizeof(int));
    std::fill(work->local, work->local + nbr_verts + 1, -1);
    // Room for the largest set of vertices near the sides in any block.
    for (long long d0 = first; d0 <= last; d0 += MATCH_BLOCK) {
        const match_block block = {nullptr, width, height, (int)d0};
        const int count = (int)std::min<long long>(MATCH_BLOCK, last - d0 + 1);
        const int *verts[2];
        int nbr[2], left, right;
        match_border_set(&v->border, &block, count, verts, nbr, &left, &right);
        work->missing_room = std::max(work->missing_room, (size_t)nbr[0] + nbr[1]);
    }
    work->missing = (float *)myMalloc(work->missing_room * MATCH_BLOCK * sizeof(float));
    const size_t curves = ((size_t)nbr_verts + 1) * stride;
    if (b->curves == nullptr || curves * sizeof(int16_t) > b->curves_room) {
        room(&b->curves, &b->curves_room, curves * sizeof(int16_t));
        // Entries past the range are read, never used: defined all the same.
        std::fill((int16_t *)b->curves, (int16_t *)b->curves + curves, (int16_t)0);
    }
    const match_grid grid = {nbr_verts, v->pixel_vert, v->neighbours, &v->border};
    for (long long d0 = first; d0 <= last; d0 += MATCH_BLOCK) {
        heed_cancel(sink);
        report_step(sink, (int)(done + d0 - first), (int)total);
        const int count = (int)std::min<long long>(MATCH_BLOCK, last - d0 + 1);
        match_block_cost(pair, (int)d0, count, cost);
        const match_block block = {cost, width, height, (int)d0};
        match_aggregate(&grid, &block, count, work);
        match_curves(work->table, nbr_verts, (int)d0, count, first, stride,
                     (int16_t *)b->curves);
    }
}

// Second round of a view: strip after strip of rows, each pixel's sliced
// costs smoothed along the paths into its winner (found by the paths as
// each row's sums are whole), and at once its
// disparity (`distinct` given: image 1's, with its sub-pixel step and
// distinctiveness; else image 2's, whole and negated back). The vertical
// paths of a strip run in from MATCH_STRIP_OVERLAP rows beyond it on
// either side. `wta` and `second` hold a strip's pixels.
static void view_winners(const match_images *pair, const uint8_t *rgb, int first, int last,
                         int stride, const match_view_state *v, match_buffers *b,
                         match_wta *wta, float *second, float *disp, float *distinct,
                         const vorex_sink *sink)
{
    const int width = pair->width, height = pair->height, count = last - first + 1;
    const int most_rows = std::min(height, MATCH_STRIP_ROWS + 2 * MATCH_STRIP_OVERLAP);
    int16_t *sliced = (int16_t *)room(&b->volume, &b->volume_room,
                                      (size_t)most_rows * width * stride * sizeof(int16_t));
    int16_t *sum = (int16_t *)room(&b->tables, &b->tables_room,
                                   (size_t)std::min(height, MATCH_STRIP_ROWS) * width * stride *
                                       sizeof(int16_t));
    const int16_t *curves = (const int16_t *)b->curves;
    for (int y0 = 0; y0 < height; y0 += MATCH_STRIP_ROWS) {
        heed_cancel(sink);
        const int y1 = std::min(height, y0 + MATCH_STRIP_ROWS);
        const int r0 = std::max(0, y0 - MATCH_STRIP_OVERLAP);
        const int r1 = std::min(height, y1 + MATCH_STRIP_OVERLAP);
        match_sliced_costs(pair, v->pixel_vert, curves, first, count, stride, r0, r1 - r0,
                           b->row_cost, sliced);
        const match_strip strip = {sliced, rgb + 3 * (size_t)r0 * width, width, r1 - r0,
                                   y0 - r0, y1 - y0, count, stride, first, wta,
                                   distinct != nullptr ? second : nullptr};
        match_paths(&strip, b->path_work, sum);
        const size_t pixels = (size_t)(y1 - y0) * width, at = (size_t)y0 * width;
        if (distinct != nullptr)
            match_wta_result(pixels, wta, second, first, last, disp + at, distinct + at);
        else
            for (size_t p = 0; p < pixels; p++)
                disp[at + p] = (float)-wta[p].best_d;
    }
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
    const int count = last - first + 1;
    const int stride = (count + MATCH_BLOCK - 1) / MATCH_BLOCK * MATCH_BLOCK;

    report_line(sink, "Computing the census of both images ...\n");
    const int *images[2] = {I1_arr, I2_arr};
    for (int i = 0; i < 2; i++) {
        s->census[i] = (uint64_t *)myMalloc(n * sizeof(uint64_t));
        match_census(images[i], width, height, s->census[i]);
        s->rgb[i] = (uint8_t *)myMalloc(3 * n);
        for (size_t p = 0; p < 3 * n; p++)
            s->rgb[i][p] = (uint8_t)std::clamp(images[i][p], 0, 255);
    }
    match_tables tables;
    match_cost_tables(&tables);
    report_line(sink, "Computing the census of both images ... done.\n");
    heed_cancel(sink);

    // Image 2's view: the images swapped, the disparities negated.
    const int view_first[2] = {first, -last}, view_last[2] = {last, -first};
    int nbr_verts = 0;
    s->distinct = (float *)myMalloc(n * sizeof(float));
    for (int i = 0; i < 2; i++)
        s->disp[i] = (float *)myMalloc(n * sizeof(float));
    if (count <= 0) {  // no pixel meets the other image: the middle, unconfidently
        const float middle = (float)(0.5 * ((double)first + (double)last));
        for (size_t p = 0; p < n; p++) {
            s->disp[0][p] = s->disp[1][p] = middle;
            s->distinct[p] = 0.0f;
        }
    }
    match_buffers *b = &s->buffers;
    if (count > 0) {
        // The two rounds' arrays at their largest at once: grown, they
        // would be faulted in twice.
        const int most_rows = std::min(height, MATCH_STRIP_ROWS + 2 * MATCH_STRIP_OVERLAP);
        const size_t slot = (size_t)stride + 2 * MATCH_BLOCK;
        room(&b->volume, &b->volume_room,
             std::max(n * MATCH_BLOCK, (size_t)most_rows * width * stride * sizeof(int16_t)));
        room(&b->tables, &b->tables_room,
             (size_t)std::min(height, MATCH_STRIP_ROWS) * width * stride * sizeof(int16_t));
        b->row_cost = (uint8_t *)myMalloc((size_t)width * stride);
        b->path_work = (int16_t *)myMalloc(
            ((2 * (size_t)width + 1) * slot + 2 * (size_t)width + stride) * sizeof(int16_t));
        const size_t strip_pixels = (size_t)std::min(height, MATCH_STRIP_ROWS) * width;
        s->wta = (match_wta *)myMalloc(strip_pixels * sizeof(match_wta));
        s->second = (float *)myMalloc(strip_pixels * sizeof(float));
    }
    for (int i = 0; i < 2 && count > 0; i++) {
        match_view_state *v = &s->view;
        report_line(sink, "Creating the bilateral space verts ...\n");
        make_grid(images[i], width, height, sample_rate_spatial, sample_rate_range,
                  hash_table_size, v, sink);
        report_line(sink, "Creating the bilateral space verts ... done.\n");
        if (i == 0)
            nbr_verts = v->nbr_verts;
        heed_cancel(sink);

        report_line(sink, "Matching disparities %d to %d ...\n", first, last);
        const match_images pair = {width,         height,          s->census[i],
                                   s->census[1 - i], s->rgb[i],    s->rgb[1 - i],
                                   &tables,       MATCH_AVX512};
        view_curves(&pair, view_first[i], view_last[i], stride, v, b, sink,
                    (long long)i * count, 2LL * count);
        view_winners(&pair, s->rgb[i], view_first[i], view_last[i], stride, v, b, s->wta,
                     s->second, s->disp[i], i == 0 ? s->distinct : nullptr, sink);
        release_view(v);
        if (i == 1 && count > 0)
            report_step(sink, 2 * count, 2 * count);
        report_line(sink, "Matching disparities %d to %d ... done.\n", first, last);
        heed_cancel(sink);
    }

    report_line(sink, "Checking left against right ...\n");
    float *disp = s->disp[0];
    s->grey = (int *)myMalloc(n * sizeof(int));
    int *grey = s->grey;
    for (size_t p = 0; p < n; p++)
        grey[p] = round_disparity(disp[p]);
    image_normalize(grey, grey, (int)n, min_d1, max_d1);
    diagnostic(sink, "duh_disp.tiff", width, height, grey);

    s->reliable = (uint8_t *)myMalloc(n);
    match_left_right(width, height, s->disp[1], disp, s->reliable);
    s->filtered = (float *)myMalloc(n * sizeof(float));
    match_weighted_median(width, height, disp, s->rgb[0], s->filtered);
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
    *pnbr_verts = nbr_verts;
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
