// bench/bench_and_filters.cpp: the patch AND on a generated mask.
//
// A mask that is mostly true with scattered false pixels, as the matching
// masks of the bounds search are, at two sizes; pixels per second in
// items_per_second. BM_AndRow runs image_and_row over the mask's rows as the
// bounds search does (its rows as 0/1 bytes with room on either side);
// BM_AndFilter runs the four mask filters. Both do the same work whatever
// the mask holds, so one mask serves every iteration.
#include "image/image.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<int> make_mask(int width, int height)
{
    std::vector<int> mask((size_t)width * height);
    unsigned long long s = 88172645463325252ULL;
    for (int &v : mask) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        v = s % 64 != 0;
    }
    return mask;
}

void BM_AndRow(benchmark::State &state)
{
    const int width = (int)state.range(0), height = (int)state.range(1);
    const int radius = (int)state.range(2);
    const std::vector<int> mask = make_mask(width, height);
    std::vector<uint8_t> rows((size_t)height * (width + 2 * radius)), across(width);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            rows[(size_t)y * (width + 2 * radius) + radius + x] = mask[(size_t)y * width + x];
    for (auto _ : state) {
        for (int y = 0; y < height; y++) {
            image_and_row(rows.data() + (size_t)y * (width + 2 * radius) + radius, width, radius,
                          across.data());
            benchmark::DoNotOptimize(across.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

template <void (*Filter)(int, int, const int *, int *)>
void BM_AndFilter(benchmark::State &state)
{
    const int width = (int)state.range(0), height = (int)state.range(1);
    const std::vector<int> mask = make_mask(width, height);
    std::vector<int> out(mask.size());
    for (auto _ : state) {
        Filter(width, height, mask.data(), out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

}  // namespace

BENCHMARK(BM_AndRow)->ArgsProduct({{640}, {480}, {2, 4, 7, 12}})->Args({1280, 800, 4});
BENCHMARK_TEMPLATE(BM_AndFilter, image_and_filter_5x5)->Args({640, 480})->Args({1280, 800});
BENCHMARK_TEMPLATE(BM_AndFilter, image_and_filter_9x9)->Args({640, 480})->Args({1280, 800});
BENCHMARK_TEMPLATE(BM_AndFilter, image_and_filter_15x15)->Args({640, 480})->Args({1280, 800});
BENCHMARK_TEMPLATE(BM_AndFilter, image_and_filter_25x25)->Args({640, 480})->Args({1280, 800});

BENCHMARK_MAIN();
