// bench/bench_match.cpp: the matching-cost term's stages on a pair, each timed
// on its own.
//
// Usage: bench_match LEFT RIGHT MIN_D MAX_D [SPATIAL RANGE [REPEATS]]
//
// Runs the stages of match_compute_disparity_map one after the other as the
// pipeline does on one thread (census; both views' grids; then each view
// down the image, match_view_band timing its own stages: the costs, the
// splat, the aggregation and curves, the sliced costs, the paths and the
// winners; last the left-right check and fill and the median),
// REPEATS times (default 5), and prints for each stage the median of its
// thread CPU time in ms and in ns per pixel and searched disparity (both
// views together), and the whole pipeline's the same way; beside them the
// least time of the runs, which a busy machine disturbs least. Defaults:
// cells of 16 pixels and 16 levels.
#include "main/failure.h"
#include "run/image_format.h"
#include "match/match.h"
#include "stereo/stereo.h"
#include "run/vorex_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace {

double now()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// The band's own stages (match_stage) and the pipeline's around them.
enum stage { COST = MATCH_STAGE_COST, SPLAT, AGGREGATE, SLICE, PATHS, BAND_OTHER,
             CENSUS, GRID, FINISH, MEDIAN, STAGES };
const char *const NAMES[STAGES] = {"costs (once a row)",
                                   "splat (rows of cells, matches missed)",
                                   "aggregation and curves (blur, counts, divide)",
                                   "sliced costs",
                                   "four paths and winner-take-all",
                                   "the band's rest (fills, setting out)",
                                   "census",
                                   "grids of both views",
                                   "left-right check and fill",
                                   "colour-weighted median"};

std::vector<int> read_pair_image(const char *name, int *w, int *h)
{
    image_format format = FORMAT_NONE;
    image_format_of(name, &format);
    int *arr = nullptr;
    read_image_into_rgb_image_arr(name, format, w, h, &arr);
    std::vector<int> v(arr, arr + 3 * (size_t)*w * *h);
    free(arr);
    return v;
}

void run_once(int width, int height, const std::vector<int> &I1, const std::vector<int> &I2,
              int first, int last, int spatial, int range, double t[STAGES], int *pverts)
{
    const size_t n = (size_t)width * height;
    const std::vector<int> *images[2] = {&I1, &I2};
    std::vector<uint64_t> census[2];
    std::vector<uint8_t> rgb[2];
    double t0 = now();
    for (int i = 0; i < 2; i++) {
        census[i].resize(n);
        match_census(images[i]->data(), width, height, census[i].data());
        rgb[i].assign(images[i]->begin(), images[i]->end());
    }
    match_tables tables;
    match_cost_tables(&tables);
    double t1 = now();
    t[CENSUS] += t1 - t0;

    const int count = last - first + 1;
    const int stride = (count + MATCH_BLOCK - 1) / MATCH_BLOCK * MATCH_BLOCK;
    const int view_first[2] = {first, -last}, view_last[2] = {last, -first};
    std::vector<float> disp[2] = {std::vector<float>(n), std::vector<float>(n)};
    match_view views[2] = {};
    match_view_job jobs[2];
    for (int i = 0; i < 2; i++) {
        t1 = now();
        match_view *v = &views[i];
        int *pixel_vert = (int *)match_room_get(&v->pixel_vert, n * sizeof(int));
        // The hash table the tool's argument mode sizes for the pair.
        int buckets = 0;
        vorex_default_hash_table_size(width, height, &buckets);
        match_create_grid(images[i]->data(), width, height, spatial, range, buckets, pixel_vert,
                          &v->nbr_verts, v->neighbours, &v->border, &v->row_start,
                          &v->row_first, &v->nbr_rows, nullptr);
        t[GRID] += now() - t1;
        const match_images pair = {width,          height,           census[i].data(),
                                   census[1 - i].data(), rgb[i].data(), rgb[1 - i].data(),
                                   &tables,        MATCH_AVX512};
        jobs[i] = {pair,         rgb[i].data(), view_first[i], view_last[i], stride, v,
                   disp[i].data(), i == 0, nullptr, 0, 0, 0, 0};
    }
    *pverts = views[0].nbr_verts;
    match_sizes z;
    match_band_sizes(jobs, 2, &z);
    match_worker worker = {};
    match_worker_rooms(&worker, &z, width, height, stride);
    const int strips = (height + MATCH_STRIP_ROWS - 1) / MATCH_STRIP_ROWS;
    std::atomic<int> done{0};
    for (int i = 0; i < 2; i++)
        match_view_band(&jobs[i], 0, strips, &worker, &z, &done, 2 * strips, t, nullptr);
    match_room *rooms[] = {&worker.costs,  &worker.tables, &worker.places,    &worker.verts,
                           &worker.curves, &worker.volume, &worker.sums,      &worker.path_work,
                           &worker.wta,    &worker.second, &views[0].pixel_vert, &views[1].pixel_vert};
    for (match_room *r : rooms)
        free(r->block);
    for (match_view &v : views)
        match_view_clear(&v);
    t0 = now();
    std::vector<uint8_t> reliable(n);
    match_left_right(width, height, disp[1].data(), disp[0].data(), reliable.data());
    match_left_border(width, height, reliable.data(), disp[0].data());
    t1 = now();
    t[FINISH] += t1 - t0;
    std::vector<float> filtered(n);
    match_weighted_median(width, height, disp[0].data(), rgb[0].data(), 0, height, filtered.data());
    match_weighted_median(width, height, filtered.data(), rgb[0].data(), 0, height, disp[0].data());
    t[MEDIAN] += now() - t1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: bench_match LEFT RIGHT MIN_D MAX_D [SPATIAL RANGE [REPEATS]]\n");
        return 2;
    }
    const int spatial = argc > 6 ? atoi(argv[5]) : 16, range = argc > 6 ? atoi(argv[6]) : 16;
    const int repeats = argc > 7 ? atoi(argv[7]) : 5;
    try {
        int w = 0, h = 0, w2 = 0, h2 = 0;
        const std::vector<int> I1 = read_pair_image(argv[1], &w, &h);
        const std::vector<int> I2 = read_pair_image(argv[2], &w2, &h2);
        const int first = std::max(atoi(argv[3]), -(w - 1)), last = std::min(atoi(argv[4]), w - 1);
        std::vector<std::vector<double>> times(STAGES + 1);
        int verts = 0;
        for (int r = 0; r < repeats; r++) {
            double t[STAGES] = {};
            const double start = now();
            run_once(w, h, I1, I2, first, last, spatial, range, t, &verts);
            const double total = now() - start;
            for (int s = 0; s < STAGES; s++)
                times[s].push_back(t[s]);
            times[STAGES].push_back(total);
        }
        const double units = (double)w * h * (last - first + 1);
        printf("%d x %d, disparities %d..%d, cells %d px / %d levels, %d vertices (V/N %.3f)\n",
               w, h, first, last, spatial, range, verts, (double)verts / ((double)w * h));
        printf("| stage | ms | ns per pixel-disparity | least ms |\n|---|---|---|---|\n");
        // In the pipeline's order, the whole term last.
        const int order[STAGES + 1] = {CENSUS, GRID,  COST,   SPLAT,  AGGREGATE, SLICE,
                                       PATHS,  BAND_OTHER, FINISH, MEDIAN, STAGES};
        for (int s : order) {
            std::vector<double> v = times[s];
            std::sort(v.begin(), v.end());
            const double median = v[v.size() / 2];
            printf("| %s | %.1f | %.3f | %.1f |\n", s < STAGES ? NAMES[s] : "whole term",
                   1e3 * median, 1e9 * median / units, 1e3 * v[0]);
        }
    } catch (const run_failure &f) {
        fprintf(stderr, "error: %s\n", f.message);
        return 1;
    }
    return 0;
}
