// bench/bench_and_filters.cpp: the four patch AND filters on a generated mask.
//
// A mask that is mostly true with scattered false pixels, as the matching
// masks of the bounds search are, at two sizes; pixels per second in
// items_per_second. The filters do the same work whatever the mask holds, so
// one mask serves every iteration.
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

BENCHMARK_TEMPLATE(BM_AndFilter, image_and_filter_5x5)->Args({640, 480})->Args({1280, 800});
BENCHMARK_TEMPLATE(BM_AndFilter, image_and_filter_9x9)->Args({640, 480})->Args({1280, 800});
BENCHMARK_TEMPLATE(BM_AndFilter, image_and_filter_15x15)->Args({640, 480})->Args({1280, 800});
BENCHMARK_TEMPLATE(BM_AndFilter, image_and_filter_25x25)->Args({640, 480})->Args({1280, 800});

BENCHMARK_MAIN();
