// tests/stereo_test.cpp: the objective and its gradient, the optimisation
// driver, and the slicing of the pipeline, on small problems built by hand.
#include "stereo/stereo.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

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
    testing::internal::CaptureStdout();
    stereo_build_Cn_Cs_matrix(nullptr, 0, 0, pb.handle(), &pb.splat, pb.blur, &Cn, &Cs);
    testing::internal::GetCapturedStdout();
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

// Runs stereo_lbfgs on a problem, returning its stdout.
static std::string run_lbfgs(Problem &pb, int min_d, int max_d, double lambda, int max_iterations,
                             std::vector<double> *solution)
{
    global_image_arr = nullptr;
    global_width = global_height = 0;
    global_min_d = min_d;
    global_max_d = max_d;
    global_mesh = pb.handle();
    global_splat_matrix = &pb.splat;
    for (int d = 0; d < BLUR_DIMS; d++)
        global_blur_matrix[d] = pb.blur[d];
    global_Cn_matrix = pb.Cn.data();
    global_Cs_matrix = pb.Cs.data();
    global_lambda = lambda;
    global_disp_lower_bound = pb.lower.data();
    global_disp_upper_bound = pb.upper.data();
    double *x = nullptr;
    testing::internal::CaptureStdout();
    stereo_lbfgs(max_iterations, &x);
    std::string out = testing::internal::GetCapturedStdout();
    solution->assign(x, x + pb.n);
    free(x);
    return out;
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

}  // namespace
