// bench/bench_stages.cpp: the library's stages, one benchmark each.
//
// Usage: bench_stages [<left> <right> <min_d1> <max_d1>] [benchmark flags]
//
// Without a pair, a generated 1280x800 pair with 64 disparities (0..63): a
// textured background at disparity 12 and a rectangle at disparity 40. Images
// are read by extension, as the tool reads them. Unless the flags say
// otherwise, each stage is repeated 5 times and only mean/median/stddev are
// reported. Fixed settings, chosen as sensible defaults for real pairs:
// sample_rate_spatial 16, sample_rate_range 8, radius 2, lambda 1, epsilon 2,
// hash_table_size 1000000, and 50 L-BFGS iterations for the optimisation.
//
// Stages: Bounds (ns per pixel and candidate disparity), Grid (ns per pixel),
// Bistochastization (ns per vertex and iteration), Cost - one call of the
// library's objective procedure, which allocates its gradient - and Evaluate - one
// evaluation as the optimisation runs it, with its tables and buffers made
// once - (ns per vertex), DataCostTables (making those tables, ns per
// pixel), Lbfgs (the whole optimisation, ns per vertex)
// and Pipeline (the whole disparity map, ns per pixel). The stages run
// without a sink: no progress lines, and the diagnostic maps are made but
// handed to no one. The per-unit counters use the thread's CPU time, which a
// busy machine disturbs less than wall time (the Time column).
#include "main/failure.h"
#include "run/image_format.h"
#include "stereo/stereo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

const int SAMPLE_RATE_SPATIAL = 16, SAMPLE_RATE_RANGE = 8, RADIUS = 2, EPSILON = 2;
const int HASH_TABLE_SIZE = 1000000, MAX_ITERATIONS = 50;
const double LAMBDA = 1.0;

struct Pair {
    int width = 0, height = 0, min_d = 0, max_d = 0;
    std::vector<int> I1, I2;
};
Pair g_pair;

// Smooth shading plus fine noise; image 1 sees the texture of image 2 shifted
// by the disparity of each pixel.
void make_pair(Pair *pair)
{
    const int width = 1280, height = 800;
    pair->width = width, pair->height = height, pair->min_d = 0, pair->max_d = 63;
    const int tw = width + 64;
    std::vector<int> texture((size_t)tw * height * 3);
    unsigned long long s = 88172645463325252ULL;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < tw; x++)
            for (int c = 0; c < 3; c++) {
                s ^= s << 13, s ^= s >> 7, s ^= s << 17;
                double v = 128 + 70 * std::sin(x * (0.011 + 0.004 * c) + y * 0.007) *
                                     std::cos(y * (0.013 + 0.003 * c)) +
                           (double)(s % 13) - 6;
                texture[3 * ((size_t)y * tw + x) + c] = std::max(0, std::min(255, (int)v));
            }
    pair->I1.resize((size_t)width * height * 3);
    pair->I2.resize(pair->I1.size());
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            bool inside = x > width / 3 && x < 2 * width / 3 && y > height / 4 && y < 3 * height / 4;
            int d = inside ? 40 : 12;
            for (int c = 0; c < 3; c++) {
                size_t p = 3 * ((size_t)y * width + x) + c;
                pair->I2[p] = texture[3 * ((size_t)y * tw + x + 64) + c];
                pair->I1[p] = texture[3 * ((size_t)y * tw + x + 64 - d) + c];
            }
        }
}

// A failure to read ends the benchmark with exit status 2, as a bad command
// line does.
void read_rgb(const char *name, int *w, int *h, std::vector<int> *rgb)
{
    image_format format = FORMAT_NONE;
    image_format_of(name, &format);
    if (format == FORMAT_NONE) {
        fprintf(stderr, "bench_stages: %s: unknown image extension\n", name);
        exit(2);
    }
    int *arr = nullptr;
    try {
        read_image_into_rgb_image_arr(name, format, w, h, &arr);
    } catch (const run_failure &failure) {
        fprintf(stderr, "bench_stages: %s\n", failure.message);
        exit(2);
    }
    rgb->assign(arr, arr + (size_t)*w * *h * 3);
    free(arr);
}

// The results of the stages, made once and shared by the later benchmarks.
struct Problem {
    bool ready = false;
    int *lower = nullptr, *upper = nullptr;
    mesh m = nullptr;
    splat_matrix *splat = nullptr;
    int *blur[BLUR_DIMS] = {};
    double *Cn = nullptr;
    int *Cs = nullptr;
    int n = 0;
    std::vector<double> x;  // a point near the bounds, as the optimisation meets them
};
Problem g_problem;

const Problem &problem()
{
    Problem &pb = g_problem;
    if (pb.ready)
        return pb;
    const Pair &p = g_pair;
    stereo_compute_disparity_bounds(p.I1.data(), p.I2.data(), p.width, p.height, p.min_d, p.max_d,
                                    RADIUS, EPSILON, &pb.lower, &pb.upper, nullptr);
    stereo_create_verts(p.I1.data(), p.width, p.height, SAMPLE_RATE_SPATIAL, SAMPLE_RATE_RANGE,
                        HASH_TABLE_SIZE, &pb.m, &pb.splat, pb.blur, nullptr);
    stereo_build_Cn_Cs_matrix(p.I1.data(), p.width, p.height, pb.m, pb.splat, pb.blur, &pb.Cn,
                              &pb.Cs, nullptr);
    pb.n = (*pb.m)->max_index + 1;
    pb.x.resize((size_t)pb.n);
    for (int v = 0; v < pb.n; v++) {
        double sum = 0;
        int k0 = pb.splat->offset_arr[v], k1 = pb.splat->offset_arr[v + 1];
        for (int k = k0; k < k1; k++) {
            int px = pb.splat->pixel_arr[k];
            sum += 0.5 * ((double)pb.lower[px] + (double)pb.upper[px]);
        }
        pb.x[(size_t)v] = sum / (k1 - k0) + 0.3;
    }
    pb.ready = true;
    return pb;
}

// The optimisation's problem record, as the pipeline fills it.
stereo_problem optimisation_problem(const Problem &pb)
{
    stereo_problem problem;
    stereo_make_problem(g_pair.min_d, g_pair.max_d, pb.m, pb.splat, pb.blur, pb.Cn, pb.Cs, LAMBDA,
                        pb.lower, pb.upper, &problem);
    return problem;
}

// CPU time of this thread, which other processes on a busy machine do not
// inflate as they do wall time; the stages are single-threaded.
struct CpuClock {
    typedef double rep;
    static double now()
    {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
    }
};

double seconds_since(double start)
{
    return CpuClock::now() - start;
}

// CPU time of the timed parts per unit of work, in ns.
void per_unit(benchmark::State &state, const char *name, double seconds, double units)
{
    state.counters[name] = seconds * 1e9 / ((double)state.iterations() * units);
}

void BM_Bounds(benchmark::State &state)
{
    const Pair &p = g_pair;
    double seconds = 0;
    for (auto _ : state) {
        double start = CpuClock::now();
        int *lower = nullptr, *upper = nullptr;
        stereo_compute_disparity_bounds(p.I1.data(), p.I2.data(), p.width, p.height, p.min_d,
                                        p.max_d, RADIUS, EPSILON, &lower, &upper, nullptr);
        free(lower);
        free(upper);
        seconds += seconds_since(start);
    }
    double range = p.max_d >= p.min_d ? (double)p.max_d - p.min_d + 1 : 1;
    per_unit(state, "ns_per_pixel_disparity", seconds, (double)p.width * p.height * range);
}

void BM_Grid(benchmark::State &state)
{
    const Pair &p = g_pair;
    double seconds = 0;
    int n = 0;
    for (auto _ : state) {
        double start = CpuClock::now();
        mesh m;
        splat_matrix *splat;
        int *blur[BLUR_DIMS];
        stereo_create_verts(p.I1.data(), p.width, p.height, SAMPLE_RATE_SPATIAL,
                            SAMPLE_RATE_RANGE, HASH_TABLE_SIZE, &m, &splat, blur, nullptr);
        n = (*m)->max_index + 1;
        stereo_free_verts(m, splat, blur);
        seconds += seconds_since(start);
    }
    per_unit(state, "ns_per_pixel", seconds, (double)p.width * p.height);
    state.counters["vertices"] = n;
}

void BM_Bistochastization(benchmark::State &state)
{
    const Pair &p = g_pair;
    const Problem &pb = problem();
    double seconds = 0;
    for (auto _ : state) {
        double start = CpuClock::now();
        double *Cn;
        int *Cs;
        stereo_build_Cn_Cs_matrix(p.I1.data(), p.width, p.height, pb.m, pb.splat, pb.blur, &Cn,
                                  &Cs, nullptr);
        free(Cn);
        free(Cs);
        seconds += seconds_since(start);
    }
    per_unit(state, "ns_per_vertex", seconds, (double)pb.n);
}

void BM_Cost(benchmark::State &state)
{
    const Pair &p = g_pair;
    const Problem &pb = problem();
    double seconds = 0;
    for (auto _ : state) {
        double start = CpuClock::now();
        double fx;
        double *g;
        stereo_compute_cost(p.I1.data(), p.width, p.height, p.min_d, p.max_d, pb.m, pb.splat,
                            pb.blur, pb.Cn, pb.Cs, LAMBDA, pb.x.data(), pb.lower, pb.upper, &fx,
                            &g);
        benchmark::DoNotOptimize(fx);
        free(g);
        seconds += seconds_since(start);
    }
    per_unit(state, "ns_per_vertex", seconds, (double)pb.n);
}

void BM_Evaluate(benchmark::State &state)
{
    const Problem &pb = problem();
    stereo_data_cost *data_cost;
    stereo_build_data_cost(pb.splat, pb.lower, pb.upper, &data_cost);
    std::vector<double> p((size_t)pb.n), g((size_t)pb.n);
    double seconds = 0;
    for (auto _ : state) {
        double start = CpuClock::now();
        double fx;
        stereo_evaluate_cost(pb.n, pb.blur, pb.Cn, pb.Cs, LAMBDA, data_cost, pb.x.data(),
                             p.data(), &fx, g.data());
        benchmark::DoNotOptimize(fx);
        benchmark::ClobberMemory();
        seconds += seconds_since(start);
    }
    stereo_free_data_cost(data_cost);
    per_unit(state, "ns_per_vertex", seconds, (double)pb.n);
}

void BM_DataCostTables(benchmark::State &state)
{
    const Problem &pb = problem();
    double seconds = 0;
    for (auto _ : state) {
        double start = CpuClock::now();
        stereo_data_cost *data_cost;
        stereo_build_data_cost(pb.splat, pb.lower, pb.upper, &data_cost);
        stereo_free_data_cost(data_cost);
        seconds += seconds_since(start);
    }
    per_unit(state, "ns_per_pixel", seconds, (double)g_pair.width * g_pair.height);
}

void BM_Lbfgs(benchmark::State &state)
{
    const Problem &pb = problem();
    double seconds = 0;
    for (auto _ : state) {
        stereo_problem problem = optimisation_problem(pb);
        double start = CpuClock::now();
        double *solution;
        int status;
        stereo_lbfgs(&problem, MAX_ITERATIONS, &solution, &status, nullptr);
        free(solution);
        seconds += seconds_since(start);
    }
    per_unit(state, "ns_per_vertex", seconds, (double)pb.n);
}

void BM_Pipeline(benchmark::State &state)
{
    const Pair &p = g_pair;
    std::vector<int> disp((size_t)p.width * p.height);
    double seconds = 0;
    for (auto _ : state) {
        double start = CpuClock::now();
        stereo_compute_disparity_map(p.width, p.height, p.I1.data(), p.I2.data(), p.min_d,
                                     p.max_d, SAMPLE_RATE_SPATIAL, SAMPLE_RATE_RANGE, RADIUS,
                                     EPSILON, LAMBDA, MAX_ITERATIONS, HASH_TABLE_SIZE, disp.data(),
                                     nullptr, nullptr);
        seconds += seconds_since(start);
    }
    per_unit(state, "ns_per_pixel", seconds, (double)p.width * p.height);
}

}  // namespace

BENCHMARK(BM_Bounds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bistochastization)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cost)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DataCostTables)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lbfgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    if (argc > 1 && strncmp(argv[1], "--", 2) != 0) {
        if (argc < 5) {
            fprintf(stderr,
                    "usage: bench_stages [<left> <right> <min_d1> <max_d1>] [benchmark flags]\n");
            return 2;
        }
        int w2 = 0, h2 = 0;
        read_rgb(argv[1], &g_pair.width, &g_pair.height, &g_pair.I1);
        read_rgb(argv[2], &w2, &h2, &g_pair.I2);
        if (w2 != g_pair.width || h2 != g_pair.height) {
            fprintf(stderr, "bench_stages: the two images differ in size\n");
            return 2;
        }
        g_pair.min_d = atoi(argv[3]);
        g_pair.max_d = atoi(argv[4]);
        args.erase(args.begin() + 1, args.begin() + 5);
    } else {
        make_pair(&g_pair);
    }
    bool repetitions_given = false;
    for (char *a : args)
        if (strncmp(a, "--benchmark_repetitions", 23) == 0)
            repetitions_given = true;
    static char reps[] = "--benchmark_repetitions=5";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (!repetitions_given) {
        args.push_back(reps);
        args.push_back(aggregates);
    }
    int n = (int)args.size();
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    printf("pair: %d x %d, disparities %d..%d\n", g_pair.width, g_pair.height, g_pair.min_d,
           g_pair.max_d);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
