// bench/bench_match.cpp: the matching-cost term's stages on a pair, each timed
// on its own.
//
// Usage: bench_match LEFT RIGHT MIN_D MAX_D [SPATIAL RANGE [REPEATS]]
//
// Runs the stages of match_compute_disparity_map one after the other as the
// pipeline does (census, grid, then for every block of disparities the
// costs, their aggregation and the slice into both views; last
// the winner's sub-pixel step, the left-right check and fill, the median),
// REPEATS times (default 5), and prints for each stage the median of its
// thread CPU time in ms and in ns per pixel and searched disparity (both
// views together), and the whole pipeline's the same way. Defaults: cells
// of 16 pixels and 16 levels.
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

enum stage { CENSUS, GRID, COST, AGGREGATE, SLICE, FINISH, MEDIAN, STAGES };
const char *const NAMES[STAGES] = {"census",      "grid",     "cost",  "aggregate",
                                   "slice + WTA", "sub-pixel, left-right", "median"};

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
    uint8_t census_table[49], colour_table[766];
    match_cost_tables(census_table, colour_table);
    double t1 = now();
    t[CENSUS] += t1 - t0;

    mesh m;
    int nbr_verts = 0;
    int *blur[BLUR_DIMS];
    std::vector<int> pixel_vert(n);
    match_border border;
    int *neighbours[BLUR_DIMS];
    // The hash table the tool's argument mode sizes for the pair.
    int buckets = 0;
    vorex_default_hash_table_size(width, height, &buckets);
    stereo_create_grid(I1.data(), width, height, spatial, range, buckets, &m, pixel_vert.data(),
                       &nbr_verts, blur, nullptr, nullptr);
    match_grid_neighbours(nbr_verts, blur, neighbours);
    match_border_index(m, width, height, pixel_vert.data(), nbr_verts, neighbours, &border);
    t0 = now();
    t[GRID] += t0 - t1;
    *pverts = nbr_verts;

    const int most = nbr_verts + 1;
    std::vector<float> table((size_t)most * MATCH_BLOCK), scratch(table.size());
    std::vector<int> local(most, -1);
    std::vector<uint8_t> cost(n * MATCH_BLOCK);
    std::vector<float> missing(table.size()), row_best((size_t)width + 2 * MATCH_BLOCK);
    std::vector<int> row_place(row_best.size());
    match_work work = {table.data(), scratch.data(), local.data(), missing.data(), (size_t)most};
    std::vector<match_wta> wta(n);
    std::vector<float> second(n);
    match_wta_start(n, first, wta.data(), second.data());
    std::vector<match_best> best2(n, match_best{std::numeric_limits<float>::infinity(), first});
    const match_images pair = {width,         height,        census[0].data(), census[1].data(),
                               rgb[0].data(), rgb[1].data(), census_table,     colour_table,
                               MATCH_AVX512};
    const match_grid grid = {nbr_verts, pixel_vert.data(), neighbours, &border};
    for (int d0 = first; d0 <= last; d0 += MATCH_BLOCK) {
        const int count = std::min(MATCH_BLOCK, last - d0 + 1);
        t0 = now();
        match_block_cost(&pair, d0, count, cost.data());
        t[COST] += now() - t0;
        const match_block block = {cost.data(), width, height, d0};
        t0 = now();
        match_aggregate(&grid, &block, count, &work);
        t1 = now();
        t[AGGREGATE] += t1 - t0;
        match_slice(&block, pixel_vert.data(), table.data(), count, wta.data(), second.data(),
                    best2.data(), row_best.data(), row_place.data());
        t[SLICE] += now() - t1;
    }
    t0 = now();
    std::vector<float> disp[2] = {std::vector<float>(n), std::vector<float>(n)}, distinct(n);
    match_wta_result(n, wta.data(), second.data(), first, last, disp[0].data(), distinct.data());
    for (size_t p = 0; p < n; p++)
        disp[1][p] = std::isfinite(best2[p].best) ? (float)best2[p].best_d
                                                  : (float)(0.5 * ((double)first + last));
    std::vector<uint8_t> reliable(n);
    match_left_right(width, height, disp[1].data(), disp[0].data(), reliable.data());
    t1 = now();
    t[FINISH] += t1 - t0;
    std::vector<float> filtered(n);
    match_median(width, height, disp[0].data(), filtered.data());
    t[MEDIAN] += now() - t1;
    stereo_free_verts(m, nullptr, blur);
    free(border.size);
    free(border.column_cell);
    free(border.by_cell);
    free(border.cell_start);
    for (int d = 0; d < BLUR_DIMS; d++)
        free(neighbours[d]);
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
        printf("| stage | ms | ns per pixel-disparity |\n|---|---|---|\n");
        for (int s = 0; s <= STAGES; s++) {
            std::vector<double> v = times[s];
            std::sort(v.begin(), v.end());
            const double median = v[v.size() / 2];
            printf("| %s | %.1f | %.3f |\n", s < STAGES ? NAMES[s] : "whole term", 1e3 * median,
                   1e9 * median / units);
        }
    } catch (const run_failure &f) {
        fprintf(stderr, "error: %s\n", f.message);
        return 1;
    }
    return 0;
}
