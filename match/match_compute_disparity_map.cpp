// match/match_compute_disparity_map.cpp: match_compute_disparity_map
//
// The matching-cost term, stage by stage: census and colour of both images;
// both views' grids (the grid stage's, made by match_create_grid, each over
// the view's own colours); then each view in turn - block after block of
// disparities its costs aggregated into its vertices' curves, and strip
// after strip of rows its sliced costs, smoothed along four paths, into each
// pixel's winner; last the sub-pixel disparities, the left-right check and
// fill, the median and the confidence. Disparities whose match lies outside
// the other image for every pixel are not searched. The blocks, the strips,
// the two grids and the two census run on as many threads as given
// (main/parallel.h); each writes its own part of the result, so the maps are
// the same for any count. The arrays live in a context that a caller may
// keep for the next pair; a failed run leaves them to it, freed or reused.
#include "match/match.h"
#include "image/image.h"
#include "main/failure.h"
#include "main/parallel.h"
#include "report/report.h"
#include "stereo/stereo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

// The context's blocks as one call uses them.
template <typename T> static T *room(match_room *r, size_t count)
{
    return (T *)match_room_get(r, count * sizeof(T));
}

// The call's context: the caller's, or one of its own.
struct own_context {
    match_context *context = nullptr;
    ~own_context() { match_context_free(context); }
};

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

// A view's grid over its own colours. Its arrays from the pair before go
// first.
static void make_grid(const int *I_arr, int width, int height, int sample_rate_spatial,
                      int sample_rate_range, int hash_table_size, match_view *v,
                      const vorex_sink *sink)
{
    for (int d = 0; d < BLUR_DIMS; d++) {
        free(v->neighbours[d]);
        v->neighbours[d] = nullptr;
    }
    free(v->border.size);
    free(v->border.column_cell);
    free(v->border.by_cell);
    free(v->border.cell_start);
    v->border = match_border{};
    free(v->row_start);
    v->row_start = nullptr;
    int *pixel_vert = room<int>(&v->pixel_vert, (size_t)width * height);
    match_create_grid(I_arr, width, height, sample_rate_spatial, sample_rate_range,
                      hash_table_size, pixel_vert, &v->nbr_verts, v->neighbours, &v->border,
                      &v->row_start, &v->nbr_rows, sink);
}

// What the rounds of a view read and write.
struct view_job {
    match_images pair;
    const uint8_t *rgb;  // the view's colours
    int first, last, stride;
    match_view *v;
    int16_t *curves;
    float *disp;
    float *distinct;  // given for image 1's view alone
};

// First round of the views `jobs` (one, or both at once): block after block
// of disparities first .. last, a view's costs aggregated in its grid and
// kept as its vertices' curves, each block on a worker of its own (the
// blocks write apart in the curves).
static void views_curves(const view_job *jobs, int nbr_jobs, match_context *c, int threads,
                         const vorex_sink *sink, long long done, long long total)
{
    const int width = jobs[0].pair.width, height = jobs[0].pair.height;
    const int count = jobs[0].last - jobs[0].first + 1;
    const int blocks = (count - 1) / MATCH_BLOCK + 1;
    // Room for the most vertices, and for the largest set of vertices near
    // the sides in any block.
    size_t missing_room = 0, most_verts = 0;
    for (int j = 0; j < nbr_jobs; j++) {
        const match_view *v = jobs[j].v;
        most_verts = std::max(most_verts, (size_t)v->nbr_verts);
        for (int b = 0; b < blocks; b++) {
            const int d0 = jobs[j].first + b * MATCH_BLOCK;
            const match_block block = {width, height, d0};
            const int *verts[2];
            int nbr[2], left, right;
            match_border_set(&v->border, &block, std::min(MATCH_BLOCK, jobs[j].last - d0 + 1),
                             verts, nbr, &left, &right);
            missing_room = std::max(missing_room, (size_t)nbr[0] + nbr[1]);
        }
    }
    const size_t table = (most_verts + 1) * MATCH_BLOCK;
    for (int w = 0; w < threads; w++) {
        match_worker *k = &c->workers[w];
        room<uint8_t>(&k->row_cost, (size_t)width * jobs[0].stride);
        room<float>(&k->tables, 3 * table);
        int *local = room<int>(&k->local, most_verts + 1);
        std::fill(local, local + most_verts + 1, -1);
        room<float>(&k->missing, std::max<size_t>(missing_room, 1) * MATCH_BLOCK);
    }
    parallel_run(nbr_jobs * blocks, threads, sink, done, total,
                 [&](int item, int w, const vorex_sink *) {
        const view_job *job = &jobs[item / blocks];
        const match_view *v = job->v;
        const match_grid grid = {v->nbr_verts, (const int *)v->pixel_vert.block, v->neighbours,
                                 &v->border,   v->row_start, v->nbr_rows};
        match_worker *k = &c->workers[w];
        const int d0 = job->first + item % blocks * MATCH_BLOCK;
        const int count = std::min(MATCH_BLOCK, job->last - d0 + 1);
        uint8_t *cost = (uint8_t *)k->row_cost.block;
        float *tables = (float *)k->tables.block;
        match_work work = {tables,        tables + table,           tables + 2 * table,
                           (int *)k->local.block, (float *)k->missing.block, missing_room};
        std::fill(work.table, work.table + (size_t)v->nbr_verts * MATCH_BLOCK, 0.0f);
        for (int y = 0; y < height; y++) {
            const match_images row = match_images_row(&job->pair, y);
            match_block_cost(&row, d0, count, cost);
            match_splat(grid.pixel_vert + (size_t)y * width, (size_t)width, cost, work.table);
        }
        const match_block block = {width, height, d0};
        match_aggregate(&grid, &block, count, &work);
        match_curves(work.table, v->nbr_verts, d0, count, job->first, job->stride, job->curves);
    });
}

// Second round of the views `jobs`: strip after strip of rows, each on a
// worker of its own, each pixel's sliced costs smoothed along the paths into
// its winner (found by the paths as each row's sums are whole), and at once
// its disparity (with `distinct`: image 1's, with its sub-pixel step and
// distinctiveness; else image 2's, whole and negated back). The vertical
// paths of a strip run in from MATCH_STRIP_OVERLAP rows beyond it on
// either side, whichever worker takes it: the strips are fixed.
static void views_winners(const view_job *jobs, int nbr_jobs, match_context *c, int threads,
                          const vorex_sink *sink, long long done, long long total)
{
    const int width = jobs[0].pair.width, height = jobs[0].pair.height,
              stride = jobs[0].stride, count = jobs[0].last - jobs[0].first + 1;
    const int most_rows = std::min(height, MATCH_STRIP_ROWS + 2 * MATCH_STRIP_OVERLAP);
    const int strip_rows = std::min(height, MATCH_STRIP_ROWS);
    const size_t slot = (size_t)stride + 2 * MATCH_BLOCK;
    for (int w = 0; w < threads; w++) {
        match_worker *k = &c->workers[w];
        room<int16_t>(&k->volume, (size_t)most_rows * width * stride);
        room<int16_t>(&k->tables, (size_t)strip_rows * width * stride);
        room<uint8_t>(&k->row_cost, (size_t)width * stride);
        room<int16_t>(&k->path_work, (2 * (size_t)width + 1) * slot + 2 * (size_t)width + stride);
        room<match_wta>(&k->wta, (size_t)strip_rows * width);
        room<float>(&k->second, (size_t)strip_rows * width);
    }
    const int strips = (height + MATCH_STRIP_ROWS - 1) / MATCH_STRIP_ROWS;
    // Nothing held from a call before: its rows may be another pair's.
    for (int w = 0; w < threads; w++)
        c->workers[w].held = match_ring{};
    parallel_run(nbr_jobs * strips, threads, sink, done, total,
                 [&](int item, int w, const vorex_sink *item_sink) {
        const view_job *job = &jobs[item / strips];
        match_worker *k = &c->workers[w];
        const int y0 = item % strips * MATCH_STRIP_ROWS;
        const int y1 = std::min(height, y0 + MATCH_STRIP_ROWS);
        const int r0 = std::max(0, y0 - MATCH_STRIP_OVERLAP);
        const int r1 = std::min(height, y1 + MATCH_STRIP_OVERLAP);
        int16_t *sliced = (int16_t *)k->volume.block;
        match_wta *wta = (match_wta *)k->wta.block;
        float *second = (float *)k->second.block;
        // The rows this strip shares with the worker's strip before (the
        // one above, where a worker takes strips in turn) are made once.
        match_ring_fill(&job->pair, (const int *)job->v->pixel_vert.block, job->curves,
                        job->first, count, stride, r0, r1, job, most_rows,
                        (uint8_t *)k->row_cost.block, sliced, &k->held);
        heed_cancel(item_sink);  // a large pair's strip is long
        const match_strip strip = {sliced,     job->rgb + 3 * (size_t)r0 * width,
                                   width,      r1 - r0,
                                   y0 - r0,    y1 - y0,
                                   count,      stride,
                                   job->first, wta,
                                   job->distinct != nullptr ? second : nullptr,
                                   most_rows,  k->held.first};
        match_paths(&strip, (int16_t *)k->path_work.block, (int16_t *)k->tables.block);
        const size_t pixels = (size_t)(y1 - y0) * width, at = (size_t)y0 * width;
        if (job->distinct != nullptr)
            match_wta_result(pixels, wta, second, job->first, job->last, job->disp + at,
                             job->distinct + at);
        else
            for (size_t p = 0; p < pixels; p++)
                job->disp[at + p] = (float)-wta[p].best_d;
    });
}

static void run(match_context *c, int width, int height, const int *I1_arr, const int *I2_arr,
                int min_d1, int max_d1, int sample_rate_spatial, int sample_rate_range,
                int hash_table_size, int threads, int *disp1_arr, float *disp_float_arr,
                int *pnbr_verts, const vorex_sink *sink)
{
    const size_t n = (size_t)width * height;
    const int lo_d = std::min(min_d1, max_d1), hi_d = std::max(min_d1, max_d1);
    // Disparities at which some pixel meets image 2.
    const int first = std::max(lo_d, -(width - 1)), last = std::min(hi_d, width - 1);
    const int count = last - first + 1;
    const int stride = (count + MATCH_BLOCK - 1) / MATCH_BLOCK * MATCH_BLOCK;
    // No more workers, each with its own arrays, than the most pieces a
    // stage has: the two views' blocks or their strips.
    const int most_pieces = 2 * std::max((count - 1) / MATCH_BLOCK + 1,
                                         (height + MATCH_STRIP_ROWS - 1) / MATCH_STRIP_ROWS);
    threads = std::max(1, std::min(threads, most_pieces));
    if (c->nbr_workers < threads) {
        match_worker *more = (match_worker *)myCalloc((size_t)threads, sizeof(match_worker));
        std::copy(c->workers, c->workers + c->nbr_workers, more);
        free(c->workers);
        c->workers = more;
        c->nbr_workers = threads;
    }

    report_line(sink, "Computing the census of both images ...\n");
    const int *images[2] = {I1_arr, I2_arr};
    uint64_t *census[2];
    uint8_t *rgb[2];
    for (int i = 0; i < 2; i++) {
        census[i] = room<uint64_t>(&c->census[i], n);
        rgb[i] = room<uint8_t>(&c->rgb[i], 3 * n);
    }
    parallel_run(2, threads, sink, 0, 0, [&](int i, int, const vorex_sink *) {
        match_census(images[i], width, height, census[i]);
        for (size_t p = 0; p < 3 * n; p++)
            rgb[i][p] = (uint8_t)std::clamp(images[i][p], 0, 255);
    });
    match_tables tables;
    match_cost_tables(&tables);
    report_line(sink, "Computing the census of both images ... done.\n");
    heed_cancel(sink);

    // Image 2's view: the images swapped, the disparities negated.
    const int view_first[2] = {first, -last}, view_last[2] = {last, -first};
    int nbr_verts = 0;
    float *distinct = room<float>(&c->distinct, n);
    float *disps[2];
    for (int i = 0; i < 2; i++)
        disps[i] = room<float>(&c->disp[i], n);
    if (count <= 0) {  // no pixel meets the other image: the middle, unconfidently
        const float middle = (float)(0.5 * ((double)first + (double)last));
        for (size_t p = 0; p < n; p++) {
            disps[0][p] = disps[1][p] = middle;
            distinct[p] = 0.0f;
        }
    }
    if (count > 0) {
        const int most_rows = std::min(height, MATCH_STRIP_ROWS + 2 * MATCH_STRIP_OVERLAP);
        for (int w = 0; w < threads; w++)
            room<int16_t>(&c->workers[w].volume, (size_t)most_rows * width * stride);
        // Both grids at once, a view a worker; their lines in the views' order.
        parallel_run(2, threads, sink, 0, 0, [&](int i, int, const vorex_sink *item_sink) {
            report_line(item_sink, "Creating the bilateral space verts ...\n");
            make_grid(images[i], width, height, sample_rate_spatial, sample_rate_range,
                      hash_table_size, &c->view[i], item_sink);
            report_line(item_sink, "Creating the bilateral space verts ... done.\n");
        });
        nbr_verts = c->view[0].nbr_verts;
        heed_cancel(sink);
        // `tables` serves both rounds, the aggregation's three tables and a
        // strip's sums, at the larger of its two uses: grown, it would be
        // faulted in twice.
        const size_t most_verts = (size_t)std::max(c->view[0].nbr_verts, c->view[1].nbr_verts);
        const size_t sums = (size_t)std::min(height, MATCH_STRIP_ROWS) * width * stride;
        for (int w = 0; w < threads; w++)
            room<uint8_t>(&c->workers[w].tables,
                          std::max(sums * sizeof(int16_t),
                                   3 * (most_verts + 1) * MATCH_BLOCK * sizeof(float)));
    }
    if (count > 0) {
        // On threads, both views at once: more pieces to share, and the
        // last ones of a view no longer leave threads idle. On one, a view
        // after the other, with a view's curves in memory at a time.
        const bool together = threads > 1;
        view_job jobs[2];
        for (int i = 0; i < 2; i++) {
            match_view *v = &c->view[i];
            const match_images pair = {width,         height,       census[i],
                                       census[1 - i], rgb[i],       rgb[1 - i],
                                       &tables,       MATCH_AVX512};
            jobs[i] = {pair, rgb[i], view_first[i], view_last[i], stride, v, nullptr, disps[i],
                       i == 0 ? distinct : nullptr};
        }
        // A view's curves; on one thread, image 2's take the room of image 1's.
        auto curves_of = [&](int i) {
            match_room *curves = &c->curves[together ? i : 0];
            const size_t entries = ((size_t)c->view[i].nbr_verts + 1) * stride;
            const bool fresh = curves->block == nullptr || entries * sizeof(int16_t) > curves->size;
            jobs[i].curves = room<int16_t>(curves, entries);
            // Entries past the range are read, never used: defined all the
            // same, and only they (the blocks write the rest).
            if (fresh) {
                int16_t *row = jobs[i].curves;
                for (int v = 0; v < c->view[i].nbr_verts; v++, row += stride)
                    std::fill(row + count, row + stride, (int16_t)0);
                std::fill(row, row + stride, (int16_t)0);
            }
        };
        // Progress: the blocks, then the strips, a view after the other.
        const int blocks = (count - 1) / MATCH_BLOCK + 1;
        const int strips = (height + MATCH_STRIP_ROWS - 1) / MATCH_STRIP_ROWS;
        const long long total = 2LL * (blocks + strips);
        report_line(sink, "Matching disparities %d to %d ...\n", first, last);
        if (together) {
            curves_of(0);
            curves_of(1);
            views_curves(jobs, 2, c, threads, sink, 0, total);
            views_winners(jobs, 2, c, threads, sink, 2 * blocks, total);
        } else
            for (int i = 0; i < 2; i++) {
                curves_of(i);
                views_curves(&jobs[i], 1, c, threads, sink, i * (blocks + strips), total);
                views_winners(&jobs[i], 1, c, threads, sink, i * (blocks + strips) + blocks,
                              total);
            }
        report_line(sink, "Matching disparities %d to %d ... done.\n", first, last);
        heed_cancel(sink);
    }

    report_line(sink, "Checking left against right ...\n");
    float *disp = disps[0];
    // The two diagnostic maps (the confidence among them) only for a sink
    // that takes them.
    const bool diagnostics = sink != nullptr && sink->diagnostic != nullptr;
    int *grey = diagnostics ? room<int>(&c->grey, n) : nullptr;
    if (diagnostics) {
        for (size_t p = 0; p < n; p++)
            grey[p] = round_disparity(disp[p]);
        image_normalize(grey, grey, (int)n, min_d1, max_d1);
        diagnostic(sink, "duh_disp.tiff", width, height, grey);
    }

    uint8_t *reliable = room<uint8_t>(&c->reliable, n);
    // The check, the fill and the border's line stay within a row: bands of
    // rows apart. Each median reads the whole map before it: one after the
    // other, each in bands.
    const int bands = std::min(height, 8 * std::max(threads, 1));
    auto band = [&](int item, int *y0, int *y1) {
        *y0 = (int)((long long)height * item / bands);
        *y1 = (int)((long long)height * (item + 1) / bands);
    };
    parallel_run(bands, threads, sink, 0, 0, [&](int item, int, const vorex_sink *) {
        int y0, y1;
        band(item, &y0, &y1);
        const size_t at = (size_t)y0 * width;
        match_left_right(width, y1 - y0, disps[1] + at, disp + at, reliable + at);
        match_left_border(width, y1 - y0, reliable + at, disp + at);
    });
    float *filtered = room<float>(&c->filtered, n);
    // Twice: the second settles pixels the first left between two surfaces.
    const float *median_in[2] = {disp, filtered};
    float *median_out[2] = {filtered, disp};
    for (int pass = 0; pass < 2; pass++)
        parallel_run(bands, threads, sink, 0, 0, [&](int item, int, const vorex_sink *) {
            int y0, y1;
            band(item, &y0, &y1);
            match_weighted_median(width, height, median_in[pass], rgb[0], y0, y1,
                                  median_out[pass]);
        });
    if (diagnostics) {
        for (size_t p = 0; p < n; p++)
            grey[p] = reliable[p] ? (int)std::lround(255.0f * distinct[p]) : 0;
        diagnostic(sink, "duh_conf.tiff", width, height, grey);
    }
    report_line(sink, "Checking left against right ... done.\n");

    for (size_t p = 0; p < n; p++) {
        const float d = std::clamp(disp[p], (float)lo_d, (float)hi_d);
        disp1_arr[p] = std::clamp(round_disparity(d), lo_d, hi_d);
        if (disp_float_arr != nullptr)
            disp_float_arr[p] = d;
    }
    *pnbr_verts = nbr_verts;
}

void match_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                 int min_d1, int max_d1, int sample_rate_spatial,
                                 int sample_rate_range, int hash_table_size, int threads,
                                 match_context *context, int *disp1_arr, float *disp_float_arr,
                                 int *pnbr_verts, const vorex_sink *sink)
{
    own_context own;
    if (context == nullptr) {
        match_context_create(&own.context);
        context = own.context;
    }
    run(context, width, height, I1_arr, I2_arr, min_d1, max_d1, sample_rate_spatial,
        sample_rate_range, hash_table_size, std::max(threads, 1), disp1_arr, disp_float_arr,
        pnbr_verts, sink);
}
