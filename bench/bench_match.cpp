// bench/bench_match.cpp: the matching-cost term's stages on a pair, each timed
// on its own.
//
// Usage: bench_match LEFT RIGHT MIN_D MAX_D [SPATIAL RANGE [REPEATS]]
//
// Runs the stages of match_compute_disparity_map one after the other as the
// pipeline does (census; then for each view its grid, for every block of
// disparities the costs, their aggregation and the vertices' curves, and for
// every strip of rows the sliced costs, the four paths and the winners; last
// the winner's sub-pixel step, the left-right check and fill, the median),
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

enum stage { CENSUS, GRID, COST, AGGREGATE, SLICE, PATHS, FINISH, MEDIAN, STAGES };
const char *const NAMES[STAGES] = {"census",
                                   "grids of both views",
                                   "cost and splat (first round, a row at a time)",
                                   "aggregation and curves (blur, counts, divide)",
                                   "sliced costs (the cost again, per strip)",
                                   "four paths and winner-take-all",
                                   "sub-pixel, left-right",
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
    const int most_rows = std::min(height, MATCH_STRIP_ROWS + 2 * MATCH_STRIP_OVERLAP);
    const size_t slot = (size_t)stride + 2 * MATCH_BLOCK;
    std::vector<uint8_t> cost((size_t)width * stride);
    std::vector<int16_t> sliced((size_t)most_rows * width * stride),
        sum((size_t)std::min(height, MATCH_STRIP_ROWS) * width * stride),
        path_work((2 * (size_t)width + 1) * slot + 2 * (size_t)width + stride);
    std::vector<match_wta> wta[2] = {std::vector<match_wta>(n), std::vector<match_wta>(n)};
    std::vector<float> second(n);
    const int view_first[2] = {first, -last}, view_last[2] = {last, -first};
    for (int i = 0; i < 2; i++) {
        t1 = now();
        int nbr_verts = 0;
        std::vector<int> pixel_vert(n);
        match_border border;
        int *neighbours[BLUR_DIMS];
        // The hash table the tool's argument mode sizes for the pair.
        int buckets = 0;
        vorex_default_hash_table_size(width, height, &buckets);
        int *row_start = nullptr, nbr_rows = 0;
        match_create_grid(images[i]->data(), width, height, spatial, range, buckets,
                          pixel_vert.data(), &nbr_verts, neighbours, &border, &row_start,
                          &nbr_rows, nullptr);
        t0 = now();
        t[GRID] += t0 - t1;
        if (i == 0)
            *pverts = nbr_verts;

        const int most = nbr_verts + 1;
        std::vector<float> table((size_t)most * MATCH_BLOCK), scratch(table.size()),
            third(table.size());
        std::vector<int> local(most, -1);
        std::vector<float> missing(table.size());
        std::vector<int16_t> curves((size_t)most * stride);
        match_work work = {table.data(), scratch.data(), third.data(), local.data(),
                           missing.data(), (size_t)most};
        const match_images pair = {width,          height,           census[i].data(),
                                   census[1 - i].data(), rgb[i].data(), rgb[1 - i].data(),
                                   &tables,        MATCH_AVX512};
        const match_grid grid = {nbr_verts, pixel_vert.data(), neighbours, &border, row_start,
                                 nbr_rows};
        for (int d0 = view_first[i]; d0 <= view_last[i]; d0 += MATCH_BLOCK) {
            const int in_block = std::min(MATCH_BLOCK, view_last[i] - d0 + 1);
            // Timed as a whole: a clock read per row would weigh on small pairs.
            t0 = now();
            std::fill(table.begin(), table.end(), 0.0f);
            for (int y = 0; y < height; y++) {
                const match_images row = match_images_row(&pair, y);
                match_block_cost(&row, d0, in_block, cost.data());
                match_splat(pixel_vert.data() + (size_t)y * width, (size_t)width, cost.data(),
                            table.data());
            }
            t[COST] += now() - t0;
            const match_block block = {width, height, d0};
            t0 = now();
            match_aggregate(&grid, &block, in_block, &work);
            match_curves(table.data(), nbr_verts, d0, in_block, view_first[i], stride,
                         curves.data());
            t[AGGREGATE] += now() - t0;
        }
        match_ring held = {};
        for (int y0 = 0; y0 < height; y0 += MATCH_STRIP_ROWS) {
            const int y1 = std::min(height, y0 + MATCH_STRIP_ROWS);
            const int r0 = std::max(0, y0 - MATCH_STRIP_OVERLAP);
            const int r1 = std::min(height, y1 + MATCH_STRIP_OVERLAP);
            t0 = now();
            match_ring_fill(&pair, pixel_vert.data(), curves.data(), view_first[i], count, stride,
                            r0, r1, &pair, most_rows, cost.data(), sliced.data(), &held);
            t1 = now();
            t[SLICE] += t1 - t0;
            const match_strip strip = {sliced.data(), rgb[i].data() + 3 * (size_t)r0 * width,
                                       width, r1 - r0, y0 - r0, y1 - y0, count, stride,
                                       view_first[i], wta[i].data() + (size_t)y0 * width,
                                       i == 0 ? second.data() + (size_t)y0 * width : nullptr,
                                       most_rows, held.first};
            match_paths(&strip, path_work.data(), sum.data());
            t[PATHS] += now() - t1;
        }
        free(border.size);
        free(border.column_cell);
        free(border.by_cell);
        free(border.cell_start);
        free(row_start);
        for (int d = 0; d < BLUR_DIMS; d++)
            free(neighbours[d]);
    }
    t0 = now();
    std::vector<float> disp[2] = {std::vector<float>(n), std::vector<float>(n)}, distinct(n);
    match_wta_result(n, wta[0].data(), second.data(), first, last, disp[0].data(),
                     distinct.data());
    for (size_t p = 0; p < n; p++)
        disp[1][p] = (float)-wta[1][p].best_d;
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
        for (int s = 0; s <= STAGES; s++) {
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
