// tests/stereo_test.cpp: the objective and its gradient and the optimisation
// driver, on small problems built by hand; the whole pipeline as a library
// runs it - alone, two at once in two threads, and out of memory.
#include "stereo/stereo.h"
#include "tests/test_util.h"
#include "run/vorex_internal.h"

#include <gtest/gtest.h>
#include <lbfgs.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A hand-built problem: n vertices, each owning the pixels listed for it, with
// neighbour tables given per dimension (self-neighbours by default).
struct Problem {
    int n = 0;
    mesh_store store{};
    mesh_store *cell = &store;
    std::vector<int> pixel_arr, offset_arr, weight_arr;
    splat_matrix splat{};
    std::vector<int> tables[BLUR_DIMS];
    int *blur[BLUR_DIMS] = {};
    std::vector<double> Cn;
    std::vector<int> Cs;
    std::vector<int> lower, upper;

    // pixels_per_vertex[v] pixels for vertex v, numbered consecutively.
    explicit Problem(const std::vector<int> &pixels_per_vertex)
    {
        n = (int)pixels_per_vertex.size();
        store.max_index = n - 1;
        int pixel = 0;
        for (int v = 0; v < n; v++) {
            offset_arr.push_back(pixel);
            for (int k = 0; k < pixels_per_vertex[v]; k++)
                pixel_arr.push_back(pixel++);
        }
        offset_arr.push_back(pixel);
        weight_arr.assign(pixel, 1);
        splat = {pixel, weight_arr.data(), pixel_arr.data(), n, offset_arr.data()};
        for (int d = 0; d < BLUR_DIMS; d++) {
            for (int v = 0; v < n; v++)
                tables[d].insert(tables[d].end(), {v, v, v});
            blur[d] = tables[d].data();
        }
        Cn.assign(n, 1.0);
        Cs = pixels_per_vertex;
        lower.assign(pixel, 0);
        upper.assign(pixel, 0);
    }
    mesh handle() { return &cell; }
    stereo_problem problem(int min_d, int max_d, double lambda)
    {
        stereo_problem p;
        stereo_make_problem(min_d, max_d, handle(), &splat, blur, Cn.data(), Cs.data(), lambda,
                            lower.data(), upper.data(), &p);
        return p;
    }
    void link(int d, int v, int u)  // u becomes v's upper neighbour in dimension d
    {
        tables[d][3 * v + 2] = u;
        tables[d][3 * u] = v;
    }
    void cost(double lambda, const std::vector<double> &x, double *fx, std::vector<double> *g)
    {
        double *gradient = nullptr;
        stereo_compute_cost(nullptr, 0, 0, 0, 0, handle(), &splat, blur, Cn.data(), Cs.data(),
                            lambda, x.data(), lower.data(), upper.data(), fx, &gradient);
        g->assign(gradient, gradient + n);
        free(gradient);
    }
};

TEST(StereoComputeVertDataCost, SumsDistanceOutsideEachPixelsBounds)
{
    Problem pb({3});
    pb.lower = {5, 5, 5};
    pb.upper = {5, 5, 5};
    const int expected[] = {6, 3, 0, 3, 6};  // d = 3..7, m = 3 pixels
    for (int d = 3; d <= 7; d++) {
        int cost = -1;
        stereo_compute_vert_data_cost(nullptr, 0, 0, 3, 7, &pb.splat, pb.lower.data(),
                                      pb.upper.data(), 0, d, &cost);
        EXPECT_EQ(cost, expected[d - 3]) << "d = " << d;
    }
    // A pixel whose lower bound exceeds its upper bound costs their gap in between.
    pb.lower = {5, 0, 0};
    pb.upper = {3, 10, 10};
    for (int d = 3; d <= 5; d++) {
        int cost = -1;
        stereo_compute_vert_data_cost(nullptr, 0, 0, 0, 0, &pb.splat, pb.lower.data(),
                                      pb.upper.data(), 0, d, &cost);
        EXPECT_EQ(cost, 2) << "d = " << d;
    }
}

struct DataCase {
    int lower, upper;
    double x, value, slope;  // data term and its gradient, in units of lambda
};
const DataCase kDataCases[] = {
    {3, 5, 2.5, 0.5, -1},   // halfway between D(2) = 1 and D(3) = 0
    {3, 5, 4.0, 0, 0},      // inside the bounds
    {3, 5, 5.0, 0, 1},      // at a whole number: the slope towards 6
    {3, 5, 7.0, 2, 1},
    {0, 0, -0.5, 0.5, -1},  // lower whole number -1: between D(-1) = 1 and D(0) = 0
    {0, 0, -1.0, 1, -1},    // lower whole number -2: the value D(-1), slope D(-1) - D(-2)
    {5, 3, 4.0, 2, 0},      // reversed bounds cost their gap
};

TEST(StereoComputeCost, DataTermInterpolatesBetweenWholeDisparities)
{
    const double lambda = 3.0;
    for (const DataCase &c : kDataCases) {
        SCOPED_TRACE(testing::Message() << "[" << c.lower << ", " << c.upper << "] x=" << c.x);
        Problem pb({1});
        pb.lower = {c.lower};
        pb.upper = {c.upper};
        pb.Cn = {0.0};  // no smoothness: the data term alone
        pb.Cs = {0};
        double fx = 0;
        std::vector<double> g;
        pb.cost(lambda, {c.x}, &fx, &g);
        EXPECT_DOUBLE_EQ(fx, c.value * lambda);
        EXPECT_DOUBLE_EQ(g[0], c.slope * lambda);
    }
}

TEST(StereoComputeCost, IsolatedVertexHasNoSmoothnessCost)
{
    // Mass M and Cn = sqrt(M / 5), as bistochastization gives an isolated vertex.
    Problem pb({20});
    pb.Cn = {std::sqrt(20.0 / 5)};
    pb.lower.assign(20, 3);
    pb.upper.assign(20, 5);
    double fx = 0;
    std::vector<double> g;
    pb.cost(2.0, {2.5}, &fx, &g);
    EXPECT_NEAR(fx, 0.5 * 20 * 2.0, 1e-9);
    EXPECT_NEAR(g[0], -20 * 2.0, 1e-9);
}

// A small problem with symmetric neighbour tables in three dimensions, random
// masses, scales and bounds.
static Problem random_problem(int n, unsigned seed)
{
    TestRng rng(seed);
    std::vector<int> pixels;
    for (int v = 0; v < n; v++)
        pixels.push_back(rng.uniform(1, 6));
    Problem pb(pixels);
    for (int v = 0; v + 1 < n; v++)
        pb.link(0, v, v + 1);  // a chain
    for (int v = 0; v + 1 < n; v += 2)
        pb.link(1, v, v + 1);  // pairs
    for (int v = 0; v + 3 < n; v += 4)
        pb.link(3, v, v + 3);
    for (int v = 0; v < n; v++)
        pb.Cn[v] = 0.5 + rng.uniform(0, 1000) / 1000.0;
    for (size_t p = 0; p < pb.lower.size(); p++) {
        pb.lower[p] = rng.uniform(-5, 10);
        pb.upper[p] = pb.lower[p] + rng.uniform(0, 6);
    }
    return pb;
}

TEST(StereoComputeCost, GradientMatchesFiniteDifferences)
{
    for (unsigned seed = 1; seed <= 5; seed++) {
        SCOPED_TRACE(seed);
        Problem pb = random_problem(13, seed);
        TestRng rng(seed + 100);
        std::vector<double> x;
        for (int v = 0; v < pb.n; v++)  // away from whole numbers, where the data term has kinks
            x.push_back(rng.uniform(-8, 14) + 0.1 + rng.uniform(0, 800) / 1000.0);
        double fx = 0;
        std::vector<double> g;
        pb.cost(0.7, x, &fx, &g);
        const double h = 1e-6;
        for (int v = 0; v < pb.n; v++) {
            std::vector<double> xp = x, xm = x;
            xp[v] += h;
            xm[v] -= h;
            double fp = 0, fm = 0;
            std::vector<double> unused;
            pb.cost(0.7, xp, &fp, &unused);
            pb.cost(0.7, xm, &fm, &unused);
            EXPECT_NEAR(g[v], (fp - fm) / (2 * h), 1e-4 * (1 + std::fabs(g[v]))) << "vertex " << v;
        }
    }
}

TEST(StereoComputeCost, SmoothnessVanishesForConstantDisparityAfterBistochastization)
{
    Problem pb = random_problem(17, 7);
    double *Cn = nullptr;
    int *Cs = nullptr;
    stereo_build_Cn_Cs_matrix(nullptr, 0, 0, pb.handle(), &pb.splat, pb.blur, &Cn, &Cs, nullptr);
    pb.Cn.assign(Cn, Cn + pb.n);
    pb.Cs.assign(Cs, Cs + pb.n);
    free(Cn);
    free(Cs);

    double fx = 0;
    std::vector<double> g;
    pb.cost(0.0, std::vector<double>(pb.n, 12.5), &fx, &g);
    EXPECT_NEAR(fx, 0.0, 1e-3);  // the normalisation converges to 1e-6 per vertex
    for (double gv : g)
        EXPECT_NEAR(gv, 0.0, 1e-3);

    std::vector<double> bumped(pb.n, 12.5);
    bumped[4] = 14.0;  // vertex 4 has neighbours in the chain
    pb.cost(0.0, bumped, &fx, &g);
    EXPECT_GT(fx, 0.1);
}

TEST(StereoComputeCost, FarOutsideTheRangeTheDataTermContinuesLinearly)
{
    // Points a line search may try: no overflow, and the data term keeps its slope.
    Problem pb({4});
    pb.lower.assign(4, 2);
    pb.upper.assign(4, 6);
    pb.Cn = {0.0};
    pb.Cs = {0};
    const double far[] = {1e12, -1e12, 4e9, -4e9};
    for (double x : far) {
        SCOPED_TRACE(x);
        double fx = 0;
        std::vector<double> g;
        pb.cost(1.0, {x}, &fx, &g);
        const double expected = x > 0 ? 4 * (x - 6) : 4 * (2 - x);
        // Far out, the interpolation subtracts two products near 1e22: a few
        // parts in 1e7 of rounding is all the precision there is.
        EXPECT_NEAR(fx, expected, 1e-6 * std::fabs(expected));
        EXPECT_EQ(g[0], x > 0 ? 4.0 : -4.0);
    }
}

// Runs stereo_lbfgs on a problem, returning the lines it reported.
static std::string run_lbfgs(Problem &pb, int min_d, int max_d, double lambda, int max_iterations,
                             std::vector<double> *solution)
{
    stereo_problem problem = pb.problem(min_d, max_d, lambda);
    double *x = nullptr;
    int status = 1;
    CollectingSink sink;
    stereo_lbfgs(&problem, max_iterations, &x, &status, sink.get());
    solution->assign(x, x + pb.n);
    free(x);
    // The first line reports the status handed out.
    const std::string first =
        "L-BFGS optimization terminated with status code = " + std::to_string(status) + "\n";
    EXPECT_EQ(sink.lines.compare(0, first.size(), first), 0) << sink.lines;
    return sink.lines;
}

TEST(StereoLbfgs, StartsFromTheMiddleOfTheRange)
{
    struct {
        int min_d, max_d;
        double start;
    } cases[] = {{0, 63, 31.5}, {-10, 10, 0.0}, {0, 0, 0.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.min_d << ".." << c.max_d);
        // An isolated vertex with no data cost: the start is already the minimum.
        Problem pb({5});
        pb.lower.assign(5, c.min_d - 5);
        pb.upper.assign(5, c.max_d + 5);
        std::vector<double> x;
        std::string out = run_lbfgs(pb, c.min_d, c.max_d, 1.0, 0, &x);
        EXPECT_EQ(out, "L-BFGS optimization terminated with status code = 2\n  fx = 0.000000\n");
        EXPECT_EQ(x[0], c.start);
    }
}

TEST(StereoLbfgs, ConvergesToTheBoundsAndStopsAtTheIterationLimit)
{
    // Two linked vertices whose pixels' bounds are spread evenly over 3..12:
    // the data term is flat between 7 and 8, where both should end up.
    Problem pb({20, 20});
    pb.link(0, 0, 1);
    pb.Cn = {std::sqrt(20.0 / 5), std::sqrt(20.0 / 5)};  // PSD smoothness, zero when equal
    for (int p = 0; p < 40; p++)
        pb.lower[p] = pb.upper[p] = 3 + p % 10;
    std::vector<double> x;
    std::string out = run_lbfgs(pb, 0, 40, 1.0, 1, &x);
    EXPECT_EQ(out.rfind("L-BFGS optimization terminated with status code = -997\n  fx = ", 0), 0u)
        << out;
    EXPECT_NE(x[0], 20.0);  // one iteration moved away from the start

    out = run_lbfgs(pb, 0, 40, 1.0, 0, &x);
    EXPECT_EQ(out.rfind("L-BFGS optimization terminated with status code = 0\n", 0), 0u) << out;
    for (double xv : x) {
        EXPECT_GE(xv, 7.0 - 1e-6);
        EXPECT_LE(xv, 8.0 + 1e-6);
    }
}

// liblbfgs's codes: the ones that say it never ran or broke down fail the
// run; stopping by one of its own rules (converged, the iteration limit, a
// line search at its end) hands out the point reached.
TEST(StereoLbfgs, StatusClassification)
{
    const int failures[] = {
        LBFGSERR_UNKNOWNERROR, LBFGSERR_LOGICERROR, LBFGSERR_OUTOFMEMORY, LBFGSERR_CANCELED,
        LBFGSERR_INVALID_N, LBFGSERR_INVALID_N_SSE, LBFGSERR_INVALID_X_SSE,
        LBFGSERR_INVALID_EPSILON, LBFGSERR_INVALID_TESTPERIOD, LBFGSERR_INVALID_DELTA,
        LBFGSERR_INVALID_LINESEARCH, LBFGSERR_INVALID_MINSTEP, LBFGSERR_INVALID_MAXSTEP,
        LBFGSERR_INVALID_FTOL, LBFGSERR_INVALID_WOLFE, LBFGSERR_INVALID_GTOL,
        LBFGSERR_INVALID_XTOL, LBFGSERR_INVALID_MAXLINESEARCH, LBFGSERR_INVALID_ORTHANTWISE,
        LBFGSERR_INVALID_ORTHANTWISE_START, LBFGSERR_INVALID_ORTHANTWISE_END,
    };
    const int stops[] = {
        LBFGS_SUCCESS, LBFGS_STOP, LBFGS_ALREADY_MINIMIZED,
        LBFGSERR_OUTOFINTERVAL, LBFGSERR_INCORRECT_TMINMAX, LBFGSERR_ROUNDING_ERROR,
        LBFGSERR_MINIMUMSTEP, LBFGSERR_MAXIMUMSTEP, LBFGSERR_MAXIMUMLINESEARCH,
        LBFGSERR_MAXIMUMITERATION, LBFGSERR_WIDTHTOOSMALL, LBFGSERR_INVALIDPARAMETERS,
        LBFGSERR_INCREASEGRADIENT,
    };
    std::vector<int> seen;
    for (int status : failures) {
        EXPECT_TRUE(stereo_lbfgs_status_is_failure(status)) << status;
        seen.push_back(status);
    }
    for (int status : stops) {
        EXPECT_FALSE(stereo_lbfgs_status_is_failure(status)) << status;
        seen.push_back(status);
    }
    // Between them the two lists name every code the library returns.
    std::sort(seen.begin(), seen.end());
    const int last_error = LBFGSERR_INCREASEGRADIENT;
    std::vector<int> every;
    for (int status = LBFGSERR_UNKNOWNERROR; status <= last_error; status++)
        every.push_back(status);
    every.insert(every.end(), {0, 1, 2});
    EXPECT_EQ(seen, every);
}

TEST(StereoLbfgs, ProblemWithoutVerticesFailsTheRunAfterItsStatusLines)
{
    Problem pb(std::vector<int>{});
    stereo_problem problem = pb.problem(0, 10, 1.0);
    double *x = nullptr;
    int status = 12345;
    CollectingSink sink;
    const std::string message =
        failure_message([&] { stereo_lbfgs(&problem, 0, &x, &status, sink.get()); });
    EXPECT_EQ(message, "L-BFGS optimization: the optimiser refused its parameters or the problem "
                       "size (status " + std::to_string(LBFGSERR_INVALID_N) + ")");
    EXPECT_EQ(sink.lines, "L-BFGS optimization terminated with status code = " +
                              std::to_string(LBFGSERR_INVALID_N) + "\n  fx = 0.000000\n");
    EXPECT_EQ(x, nullptr);  // nothing handed out
    EXPECT_EQ(status, 12345);
    EXPECT_EQ(problem.data_cost, nullptr);  // released on the way out
    EXPECT_EQ(problem.work_p, nullptr);
}

// A generated pair with its settings.
struct Pair {
    int width = 0, height = 0;
    std::vector<int> I1, I2;
    vorex_settings settings{};
};

// Smooth colours with noise; image 1 sees image 2's texture shifted by a
// disparity that steps from `near` to `far` halfway down.
Pair make_pair(int width, int height, int near, int far, unsigned seed)
{
    TestRng rng(seed);
    Pair p;
    p.width = width;
    p.height = height;
    const int tw = width + far;
    std::vector<int> texture((size_t)tw * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < tw; x++)
            for (int k = 0; k < 3; k++) {
                const int v = (int)(128 + 80 * std::sin(x * (0.17 + 0.04 * k) + seed) *
                                              std::cos(y * 0.11)) +
                              rng.uniform(-10, 10);
                texture[3 * ((size_t)y * tw + x) + k] = std::max(0, std::min(255, v));
            }
    p.I1.resize((size_t)width * height * 3);
    p.I2.resize(p.I1.size());
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const int d = y < height / 2 ? near : far;
            for (int k = 0; k < 3; k++) {
                p.I2[3 * ((size_t)y * width + x) + k] = texture[3 * ((size_t)y * tw + x + far) + k];
                p.I1[3 * ((size_t)y * width + x) + k] =
                    texture[3 * ((size_t)y * tw + x + far - d) + k];
            }
        }
    p.settings = {0, far + 4, 4, 32, 2, 1.0, 60, 1009, 2, VOREX_DATA_BOUNDS, 2};
    return p;
}

// Everything a vorex_compute hands back, copied out of the result.
struct Outcome {
    int status = -1;
    std::string message;
    std::vector<int> disp;
    std::vector<uint32_t> disp_float_bits;
    int lbfgs_status = 0, nbr_verts = 0;
    std::string lines, warnings;
    std::vector<DiagnosticMap> maps;
};

void compute(const Pair &p, Outcome *out)
{
    CollectingSink sink;
    vorex_result result;
    vorex_failure failure;
    vorex_compute(&p.settings, p.width, p.height, p.I1.data(), p.I2.data(), sink.get(), &result,
                  &failure);
    out->status = failure.status;
    out->message = failure.message;
    const size_t n = (size_t)result.width * result.height;
    if (result.disp_arr != nullptr)
        out->disp.assign(result.disp_arr, result.disp_arr + n);
    if (result.disp_float_arr != nullptr) {
        out->disp_float_bits.resize(n);
        memcpy(out->disp_float_bits.data(), result.disp_float_arr, n * sizeof(float));
    }
    out->lbfgs_status = result.lbfgs_status;
    out->nbr_verts = result.nbr_verts;
    out->lines = sink.lines;
    out->warnings = sink.warnings;
    out->maps = sink.maps;
    vorex_free_result(&result);
}

void expect_same(const Outcome &got, const Outcome &want)
{
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.message, want.message);
    EXPECT_EQ(got.disp, want.disp);
    EXPECT_EQ(got.disp_float_bits, want.disp_float_bits);
    EXPECT_EQ(got.lbfgs_status, want.lbfgs_status);
    EXPECT_EQ(got.nbr_verts, want.nbr_verts);
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.warnings, want.warnings);
    EXPECT_TRUE(got.maps == want.maps);
}

TEST(StereoPipeline, ReportsToItsSinkOnly)
{
    const Pair p = make_pair(40, 24, 3, 7, 1);
    Outcome out;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    compute(p, &out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(out.status, 0) << out.message;
    const std::string first = "Computing the disparity lower and upper bounds ...\nd = 0\n";
    EXPECT_EQ(out.lines.compare(0, first.size(), first), 0);
    EXPECT_NE(out.lines.find("Nbr of verts = " + std::to_string(out.nbr_verts) + "\n"),
              std::string::npos);
    const std::string last = "Transfering the disparities to pixel-space ... done.\n";
    EXPECT_EQ(out.lines.substr(out.lines.size() - last.size()), last);
    ASSERT_EQ(out.maps.size(), 2u);
    for (const DiagnosticMap &map : out.maps) {
        EXPECT_EQ(map.width, 40);
        EXPECT_EQ(map.height, 24);
    }

    // Without a sink the run is the same.
    vorex_result result;
    vorex_failure failure;
    vorex_compute(&p.settings, p.width, p.height, p.I1.data(), p.I2.data(), nullptr, &result,
                  &failure);
    ASSERT_EQ(failure.status, 0);
    EXPECT_EQ(std::vector<int>(result.disp_arr, result.disp_arr + 40 * 24), out.disp);
    vorex_free_result(&result);
}

TEST(StereoPipeline, TwoRunsInTwoThreadsGiveWhatTheyGiveOneAfterTheOther)
{
    // Different sizes, ranges and grids, so that anything one run took from
    // the other would show.
    Pair pairs[2] = {make_pair(64, 40, 3, 9, 2), make_pair(52, 46, 2, 12, 3)};
    pairs[1].settings.sample_rate_range = 16;
    pairs[1].settings.hash_table_size = 97;
    pairs[1].settings.lambda = 0.5;
    Outcome alone[2];
    for (int i = 0; i < 2; i++) {
        compute(pairs[i], &alone[i]);
        ASSERT_EQ(alone[i].status, 0) << alone[i].message;
        ASSERT_EQ(alone[i].maps.size(), 2u);
    }
    ASSERT_NE(alone[0].nbr_verts, alone[1].nbr_verts);
    ASSERT_NE(alone[0].lines, alone[1].lines);

    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Outcome together[2];
        std::atomic<int> ready{0};
        auto run = [&](int i) {
            ready++;
            while (ready.load() < 2) {  // start both runs together
            }
            compute(pairs[i], &together[i]);
        };
        std::thread first(run, 0), second(run, 1);
        first.join();
        second.join();
        for (int i = 0; i < 2; i++) {
            SCOPED_TRACE(testing::Message() << "pair " << i);
            expect_same(together[i], alone[i]);
        }
    }
}

// A sink that asks for the run to stop once `trigger` has been reported and
// the run has polled `go_on` more times, so that the request comes inside
// the stage that follows the line.
struct CancellingSink {
    CollectingSink collected;
    std::string trigger;
    int go_on = 0;
    bool triggered = false;
    int polls = 0;   // since the trigger
    vorex_sink sink;
};

void cancelling_report(void *context, const char *line)
{
    CancellingSink *s = (CancellingSink *)context;
    s->collected.sink.report(s->collected.sink.context, line);
    s->triggered |= s->trigger == line;
}

bool cancelling_poll(void *context)
{
    CancellingSink *s = (CancellingSink *)context;
    return s->triggered && ++s->polls > s->go_on;
}

struct CancelCase {
    const char *trigger;
    int go_on;
    const char *not_reached;   // the first line the cancelled stage would have reported
};
const CancelCase kCancels[] = {
    // Within the bounds stage, after a few rows of the first block of disparities.
    {"Computing the disparity lower and upper bounds ...\n", 3, "Percentage of pixels"},
    // Between stages.
    {"Creating the bilateral space verts ... done.\n", 0, "Building the Cn and Cs matrix"},
    // Within the optimisation, after a few iterations.
    {"Performing the L-BFGS optimization ...\n", 3, "L-BFGS optimization terminated"},
};

TEST(StereoPipeline, ACancelledRunStopsWithinItsStageAndFreesEverything)
{
    const Pair p = make_pair(64, 40, 3, 9, 5);
    for (const CancelCase &c : kCancels) {
        SCOPED_TRACE(c.trigger);
        CancellingSink s;
        s.trigger = c.trigger;
        s.go_on = c.go_on;
        s.sink = {&s,      cancelling_report, s.collected.sink.diagnostic,
                  nullptr, cancelling_poll,   nullptr};
        vorex_result result;
        vorex_failure failure;
        vorex_compute(&p.settings, p.width, p.height, p.I1.data(), p.I2.data(), &s.sink, &result,
                      &failure);
        EXPECT_EQ(failure.status, 1);
        EXPECT_STREQ(failure.message, "cancelled: the caller asked the run to stop");
        EXPECT_EQ(result.disp_arr, nullptr);
        EXPECT_EQ(result.disp_float_arr, nullptr);
        EXPECT_EQ(s.polls, c.go_on + 1) << "polled on after the request";
        const std::string &lines = s.collected.lines;
        EXPECT_NE(lines.find(c.trigger), std::string::npos) << lines;
        EXPECT_EQ(lines.find(c.not_reached), std::string::npos) << lines;
        EXPECT_EQ(lines.find("Getting the disparity"), std::string::npos);
#ifdef __SANITIZE_ADDRESS__
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    }
    // A request that never comes changes nothing.
    CancellingSink never;
    never.trigger = "no such line";
    never.sink = {&never, cancelling_report, never.collected.sink.diagnostic, nullptr,
                  cancelling_poll, nullptr};
    Outcome plain;
    compute(p, &plain);
    vorex_result result;
    vorex_failure failure;
    vorex_compute(&p.settings, p.width, p.height, p.I1.data(), p.I2.data(), &never.sink, &result,
                  &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    EXPECT_EQ(std::vector<int>(result.disp_arr, result.disp_arr + p.width * p.height), plain.disp);
    EXPECT_EQ(never.collected.lines, plain.lines);
    vorex_free_result(&result);
}

// The optimiser says how far it is: one step per iteration, counting from 1,
// of the iteration limit; the map is the one a run without steps makes.
TEST(StereoPipeline, TheOptimiserReportsItsIterationsAsSteps)
{
    const Pair p = make_pair(64, 40, 3, 9, 5);
    struct Steps {
        std::vector<int> done;
        std::vector<int> total;
    } steps;
    CollectingSink collected;
    vorex_sink sink = *collected.get();
    sink.context = &steps;
    sink.report = nullptr;
    sink.diagnostic = nullptr;
    sink.step = [](void *context, int done, int total) {
        ((Steps *)context)->done.push_back(done);
        ((Steps *)context)->total.push_back(total);
    };
    vorex_result result;
    vorex_failure failure;
    vorex_compute(&p.settings, p.width, p.height, p.I1.data(), p.I2.data(), &sink, &result,
                  &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    ASSERT_FALSE(steps.done.empty());
    for (size_t i = 0; i < steps.done.size(); i++) {
        EXPECT_EQ(steps.done[i], (int)i + 1);
        EXPECT_EQ(steps.total[i], p.settings.max_iterations);
    }
    EXPECT_LE(steps.done.back(), p.settings.max_iterations);
    Outcome plain;
    compute(p, &plain);
    EXPECT_EQ(std::vector<int>(result.disp_arr, result.disp_arr + p.width * p.height), plain.disp);
    vorex_free_result(&result);
}

// Address space of the process, in bytes.
static size_t address_space()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * (size_t)sysconf(_SC_PAGESIZE);
}

// The largest hash table the settings accept for a tiny image asks for a
// quarter of a gigabyte at once, in the grid stage. With the address space
// limited below that, the allocation fails: the run must come back with the
// tool's message and the allocator's line, and free all it held.
TEST(StereoPipeline, MemoryThatRunsOutFailsTheRunAndLeaksNothing)
{
#ifdef __SANITIZE_ADDRESS__
    const char *options = getenv("ASAN_OPTIONS");
    if (options == nullptr || strstr(options, "allocator_may_return_null=1") == nullptr)
        GTEST_SKIP() << "needs ASAN_OPTIONS=allocator_may_return_null=1";
#endif
    Pair p = make_pair(8, 8, 1, 2, 4);
    p.settings.sample_rate_spatial = 8;
    p.settings.hash_table_size = INT_MAX;
    vorex_failure check;
    vorex_check_settings(&p.settings, p.width, p.height, &check);
    int largest = 0;
    ASSERT_EQ(sscanf(check.message, "hash_table_size: %*d is too large for this grid (at most %d)",
                     &largest),
              1)
        << check.message;
    p.settings.hash_table_size = largest;
    vorex_check_settings(&p.settings, p.width, p.height, &check);
    ASSERT_EQ(check.status, 0) << check.message;
    const size_t bytes = (size_t)largest * sizeof(int);
    const size_t headroom = 64 << 20;
    ASSERT_GT(bytes, 2 * headroom);

    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = address_space() + headroom;
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur <= limited.rlim_cur)
        GTEST_SKIP() << "the address space is limited already";
    Outcome out;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    compute(p, &out);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);

    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.message,
              "out of memory: an allocation of " + std::to_string(bytes) + " bytes failed");
    const std::string last = "Creating the bilateral space verts ...\nmalloc error in 'myMalloc'\n";
    ASSERT_GE(out.lines.size(), last.size());
    EXPECT_EQ(out.lines.substr(out.lines.size() - last.size()), last);
    EXPECT_TRUE(out.disp.empty());
    EXPECT_EQ(out.maps.size(), 2u);  // the diagnostic maps come before the grid
#ifdef __SANITIZE_ADDRESS__
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif

    // With the limit lifted the same settings run.
    p.settings.hash_table_size = 1009;
    compute(p, &out);
    EXPECT_EQ(out.status, 0) << out.message;
}

}  // namespace
