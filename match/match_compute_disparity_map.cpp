// match/match_compute_disparity_map.cpp: match_compute_disparity_map
//
// The matching-cost term, stage by stage: census and colour of both images;
// both views' grids (the grid stage's, made by match_create_grid, each over
// the view's own colours); then each view down the image (match_view_band):
// rows of costs splatted into their rows of cells, each row of cells blurred
// into its vertices' curves once the rows beside it are splatted, its
// pixels' sliced costs made from the same costs, and strip after strip of
// sliced rows smoothed along four paths into each pixel's winner; last the
// sub-pixel disparities, the left-right check and fill, the median and the
// confidence. Disparities whose match lies outside the other image for
// every pixel are not searched. The views and their bands of strips, the
// two grids and the two census run on as many threads as given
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
#include <atomic>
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
    match_view_clear(v);
    int *pixel_vert = room<int>(&v->pixel_vert, (size_t)width * height);
    match_create_grid(I_arr, width, height, sample_rate_spatial, sample_rate_range,
                      hash_table_size, pixel_vert, &v->nbr_verts, v->neighbours, &v->border,
                      &v->row_start, &v->row_first, &v->nbr_rows, sink);
}

static void run(match_context *c, int width, int height, const int *I1_arr, const int *I2_arr,
                int min_d1, int max_d1, int sample_rate_spatial, int sample_rate_range,
                int hash_table_size, int median_passes, int threads, int *disp1_arr,
                float *disp_float_arr, int *pnbr_verts, const vorex_sink *sink)
{
    const size_t n = (size_t)width * height;
    const int lo_d = std::min(min_d1, max_d1), hi_d = std::max(min_d1, max_d1);
    // Disparities at which some pixel meets image 2.
    const int first = std::max(lo_d, -(width - 1)), last = std::min(hi_d, width - 1);
    const int count = last - first + 1;
    const int stride = (count + MATCH_BLOCK - 1) / MATCH_BLOCK * MATCH_BLOCK;
    // No more workers, each with its own arrays, than the most pieces a
    // stage has: the two views' strips.
    const int strips = (height + MATCH_STRIP_ROWS - 1) / MATCH_STRIP_ROWS;
    threads = std::max(1, std::min(threads, 2 * strips));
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
    // The distinctiveness, and the diagnostic maps (the confidence among
    // them), only for a sink that takes them.
    const bool diagnostics = sink != nullptr && sink->diagnostic != nullptr;
    float *distinct = diagnostics ? room<float>(&c->distinct, n) : nullptr;
    float *disps[2];
    for (int i = 0; i < 2; i++)
        disps[i] = room<float>(&c->disp[i], n);
    if (count <= 0) {  // no pixel meets the other image: the middle, unconfidently
        const float middle = (float)(0.5 * ((double)first + (double)last));
        for (size_t p = 0; p < n; p++) {
            disps[0][p] = disps[1][p] = middle;
            if (distinct != nullptr)
                distinct[p] = 0.0f;
        }
    }
    if (count > 0) {
        // Both grids at once, a view a worker; their lines in the views' order.
        parallel_run(2, threads, sink, 0, 0, [&](int i, int, const vorex_sink *item_sink) {
            report_line(item_sink, "Creating the bilateral space verts ...\n");
            make_grid(images[i], width, height, sample_rate_spatial, sample_rate_range,
                      hash_table_size, &c->view[i], item_sink);
            report_line(item_sink, "Creating the bilateral space verts ... done.\n");
        });
        nbr_verts = c->view[0].nbr_verts;
        heed_cancel(sink);

        match_view_job jobs[2];
        for (int i = 0; i < 2; i++) {
            const match_images pair = {width,         height,       census[i],
                                       census[1 - i], rgb[i],       rgb[1 - i],
                                       &tables,       MATCH_AVX512};
            jobs[i] = {pair,     rgb[i], view_first[i], view_last[i], stride, &c->view[i],
                       disps[i], i == 0,   i == 0 ? distinct : nullptr, 0, 0, 0, 0};
        }
        match_sizes z;
        match_band_sizes(jobs, 2, &z);
        for (int w = 0; w < threads; w++)
            match_worker_rooms(&c->workers[w], &z, width, height, stride);

        // Each view in bands of strips, as many as half the threads: on one
        // thread a view after the other, on two both at once, a band a
        // worker. A band past the first makes the rows of cells its first
        // strip reads again; the maps are the same for any count.
        const int bands = std::max(1, std::min(strips, (threads + 1) / 2));
        std::atomic<int> strips_done{0};
        report_line(sink, "Matching disparities %d to %d ...\n", first, last);
        parallel_run(2 * bands, threads, sink, 0, 0,
                     [&](int item, int w, const vorex_sink *item_sink) {
            const int b = item / 2;
            match_view_band(&jobs[item % 2], (int)((long long)strips * b / bands),
                            (int)((long long)strips * (b + 1) / bands), &c->workers[w], &z,
                            &strips_done, 2 * strips, nullptr, item_sink);
        });
        report_line(sink, "Matching disparities %d to %d ... done.\n", first, last);
        heed_cancel(sink);
    }

    report_line(sink, "Checking left against right ...\n");
    float *disp = disps[0];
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
    float *filtered = disps[1];  // image 2's disparities are read no more
    // Twice unless asked for once (0 counts as twice, so that a record filled
    // before this setting keeps its map): the second settles pixels the first
    // left between two surfaces. Once, the map is taken from the first's.
    const float *median_in[2] = {disp, filtered};
    float *median_out[2] = {filtered, disp};
    const int passes = median_passes == 1 ? 1 : 2;
    for (int pass = 0; pass < passes; pass++)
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

    const float *map = median_out[passes - 1];
    for (size_t p = 0; p < n; p++) {
        const float d = std::clamp(map[p], (float)lo_d, (float)hi_d);
        disp1_arr[p] = std::clamp(round_disparity(d), lo_d, hi_d);
        if (disp_float_arr != nullptr)
            disp_float_arr[p] = d;
    }
    *pnbr_verts = nbr_verts;
}

void match_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                 int min_d1, int max_d1, int sample_rate_spatial,
                                 int sample_rate_range, int hash_table_size, int median_passes,
                                 int threads, match_context *context, int *disp1_arr, float *disp_float_arr,
                                 int *pnbr_verts, const vorex_sink *sink)
{
    own_context own;
    if (context == nullptr) {
        match_context_create(&own.context);
        context = own.context;
    }
    run(context, width, height, I1_arr, I2_arr, min_d1, max_d1, sample_rate_spatial,
        sample_rate_range, hash_table_size, median_passes, std::max(threads, 1), disp1_arr,
        disp_float_arr, pnbr_verts, sink);
}
