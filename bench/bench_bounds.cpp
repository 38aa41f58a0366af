// bench/bench_bounds.cpp: the disparity bounds stage on a generated pair.
//
// A textured 1280x800 image 1 and image 2 = image 1 shifted by 20 columns,
// searched over 64 disparities. Reports time per pixel and candidate
// disparity (ns_per_pixel_disparity). With --memory instead, runs the stage
// once in a child process and reports the child's peak resident memory per
// pixel, less that of a child that only builds the pair.
#include "stereo/stereo.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int WIDTH = 1280, HEIGHT = 800, SHIFT = 20, MIN_D = 0, MAX_D = 63, EPSILON = 2;

// Smooth shading plus fine noise, so that matches are neither everywhere nor
// nowhere; image 2 sees the same texture SHIFT columns further on.
void make_pair(std::vector<int> *I1, std::vector<int> *I2)
{
    const int tw = WIDTH + SHIFT;
    std::vector<int> texture((size_t)tw * HEIGHT * 3);
    unsigned long long s = 88172645463325252ULL;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < tw; x++)
            for (int c = 0; c < 3; c++) {
                s ^= s << 13, s ^= s >> 7, s ^= s << 17;
                double v = 128 + 60 * std::sin(x * (0.05 + 0.02 * c)) * std::cos(y * 0.03) +
                           (double)(s % 41) - 20;
                texture[3 * ((size_t)y * tw + x) + c] = std::max(0, std::min(255, (int)v));
            }
    I1->resize((size_t)WIDTH * HEIGHT * 3);
    I2->resize(I1->size());
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
            for (int c = 0; c < 3; c++) {
                (*I1)[3 * ((size_t)y * WIDTH + x) + c] = texture[3 * ((size_t)y * tw + x) + c];
                (*I2)[3 * ((size_t)y * WIDTH + x) + c] = texture[3 * ((size_t)y * tw + x + SHIFT) + c];
            }
}

void run_stage(const std::vector<int> &I1, const std::vector<int> &I2, int radius)
{
    int *lower = nullptr, *upper = nullptr;
    stereo_compute_disparity_bounds(I1.data(), I2.data(), WIDTH, HEIGHT, MIN_D, MAX_D, radius,
                                    EPSILON, &lower, &upper, nullptr);
    benchmark::DoNotOptimize(lower);
    benchmark::DoNotOptimize(upper);
    free(lower);
    free(upper);
}

void BM_DisparityBounds(benchmark::State &state)
{
    std::vector<int> I1, I2;
    make_pair(&I1, &I2);
    int radius = (int)state.range(0);
    double ns = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        run_stage(I1, I2, radius);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    double per_iteration = (double)WIDTH * HEIGHT * (MAX_D - MIN_D + 1);
    state.counters["ns_per_pixel_disparity"] = ns / ((double)state.iterations() * per_iteration);
}
BENCHMARK(BM_DisparityBounds)->Arg(2)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident set of a child that builds the pair and, if `radius` >= 0,
// runs the stage once; RUSAGE_CHILDREN keeps the largest child's peak, so the
// children run from the smallest to the largest.
long peak_child_kib(int radius)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<int> I1, I2;
        make_pair(&I1, &I2);
        if (radius >= 0)
            run_stage(I1, I2, radius);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

void report_memory()
{
    double pixels = (double)WIDTH * HEIGHT;
    long base = peak_child_kib(-1);
    long stage = peak_child_kib(2);
    printf("pair only: %.1f bytes/pixel; bounds stage (%dx%d, %d disparities, radius 2): %.1f "
           "bytes/pixel in all, %.1f bytes/pixel beyond the pair\n",
           base * 1024.0 / pixels, WIDTH, HEIGHT, MAX_D - MIN_D + 1, stage * 1024.0 / pixels,
           (stage - base) * 1024.0 / pixels);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--memory") == 0) {
        report_memory();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
