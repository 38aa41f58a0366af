// tests/stereo_reference_test.cpp: the library's grid construction,
// bistochastization and pipeline against the straightforward formulation of
// tests/stereo_reference.cpp, and the optimisation's fast objective and data
// cost tables against the library's plain objective and direct sum, on
// generated pairs of several sizes, ranges (reversed and negative among
// them), radii, sampling rates, hash sizes and lambdas. Every number must
// agree bit for bit, every reported line character for character, every
// diagnostic map value for value.
#include "tests/stereo_reference.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One configuration: image size, disparity range, matching radius, spatial and range sampling
// rates, hash table size, smoothness weight and L-BFGS iteration cap.
struct Case {
    int width, height, min_d, max_d, radius, spatial, range, hash_size;
    double lambda;
    int max_iterations;
};

// Range rates of 8 to 128 give 32 down to 2 colour bins per channel, since bins are 256 / rate
// rounded to nearest (128 gives 2.5, which becomes 2).
const Case kCases[] = {
    {40, 24, 0, 15, 2, 4, 32, 1000, 1.0, 30},
    {33, 17, -8, 7, 0, 3, 64, 7, 0.5, 20},       // negative range, tiny hash table
    {64, 40, 5, 30, 4, 8, 16, 1, 4.0, 40},       // one bucket holds every vertex
    {25, 31, 10, 3, 2, 5, 32, 101, 1.0, 10},     // reversed range
    {48, 20, -20, -5, 2, 4, 128, 997, 2.0, 25},  // all disparities negative
    {1, 1, 0, 3, 2, 1, 32, 5, 1.0, 5},           // one pixel
    {70, 9, 0, 40, 7, 2, 8, 50000, 0.25, 15},    // wide range, fine colour bins
    {96, 64, 0, 31, 2, 16, 8, 1000, 1.0, 50},
};

// Builds trace text such as "40x24 d 0..15 r 2 rates 4/32 hash 1000"; lambda and the iteration cap
// are left out.
std::string label(const Case &c)
{
    return testing::PrintToString(c.width) + "x" + testing::PrintToString(c.height) + " d " +
           testing::PrintToString(c.min_d) + ".." + testing::PrintToString(c.max_d) + " r " +
           testing::PrintToString(c.radius) + " rates " + testing::PrintToString(c.spatial) + "/" +
           testing::PrintToString(c.range) + " hash " + testing::PrintToString(c.hash_size);
}

// Smooth colour regions with noise; image 2 sees image 1 shifted by a
// disparity that steps from 2 to 6 halfway across.
void make_pair(const Case &c, unsigned seed, std::vector<int> *I1, std::vector<int> *I2)
{
    // The texture is 8 columns wider than the images, so x + 8 - d stays at 0 or above for any d
    // up to 8. Each channel value is clamped to 0..255.
    TestRng rng(seed);
    const int tw = c.width + 8;
    std::vector<int> texture((size_t)tw * c.height * 3);
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < tw; x++)
            for (int k = 0; k < 3; k++) {
                int v = (int)(128 + 90 * std::sin(x * (0.2 + 0.05 * k)) * std::cos(y * 0.15)) +
                        rng.uniform(-12, 12);
                texture[3 * ((size_t)y * tw + x) + k] = std::max(0, std::min(255, v));
            }
    I1->resize((size_t)c.width * c.height * 3);
    I2->resize(I1->size());
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++) {
            // d is chosen by column: width 40 gives 2 for columns 0..19 and 6 beyond. Width 1
            // gives 1 / 2 = 0, so its single column uses 6. I1 at column x equals I2 at column x -
            // d.
            const int d = x < c.width / 2 ? 2 : 6;
            for (int k = 0; k < 3; k++) {
                (*I2)[3 * ((size_t)y * c.width + x) + k] = texture[3 * ((size_t)y * tw + x + 8) + k];
                (*I1)[3 * ((size_t)y * c.width + x) + k] = texture[3 * ((size_t)y * tw + x + 8 - d) + k];
            }
        }
}

// Comparing bit patterns, unlike ==, tells -0.0 from 0.0 and treats identical NaN bits as equal,
// which bit-for-bit agreement needs.
uint64_t bits(double v)
{
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

// Stops at the first differing element, so one mismatch yields one failure instead of a flood.
void expect_same_doubles(const double *a, const double *b, int n, const char *what)
{
    for (int i = 0; i < n; i++)
        if (bits(a[i]) != bits(b[i])) {
            ADD_FAILURE() << what << "[" << i << "]: " << a[i] << " vs reference " << b[i];
            return;
        }
}

// Owns one built grid. The destructor releases mesh, splat and tables together and skips a Grid
// that was never built.
struct Grid {
    mesh m = nullptr;
    splat_matrix *splat = nullptr;
    int *blur[BLUR_DIMS] = {};
    std::string out;  // the lines reported while building it
    int n() const { return (*m)->max_index + 1; }
    ~Grid()
    {
        if (m == nullptr)
            return;
        stereo_free_verts(m, splat, blur);
    }
};

// Gives the same inputs to either builder and keeps the reported lines, so their text can be
// compared.
void build(const Case &c, const std::vector<int> &I1, bool reference, Grid *g)
{
    CollectingSink sink;
    if (reference)
        reference_create_verts(I1.data(), c.width, c.height, c.spatial, c.range, c.hash_size,
                               &g->m, &g->splat, g->blur, sink.get());
    else
        stereo_create_verts(I1.data(), c.width, c.height, c.spatial, c.range, c.hash_size, &g->m,
                            &g->splat, g->blur, sink.get());
    g->out = sink.lines;
}

// Both builders must number vertices identically, since coordinates, splat arrays and blur tables
// are compared index by index. The offsets include their sentinel, hence n + 1 entries.
TEST(StereoReference, GridIsTheReferenceGrid)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(label(c));
        std::vector<int> I1, I2;
        make_pair(c, 1, &I1, &I2);
        Grid fast, ref;
        build(c, I1, false, &fast);
        build(c, I1, true, &ref);
        EXPECT_EQ(fast.out, ref.out);
        ASSERT_EQ(fast.n(), ref.n());
        for (int v = 0; v < ref.n(); v++) {
            int a[5], b[5];
            mesh_vert_get_data(fast.m, v, a);
            mesh_vert_get_data(ref.m, v, b);
            ASSERT_EQ(std::vector<int>(a, a + 5), std::vector<int>(b, b + 5)) << "vertex " << v;
        }
        const int P = c.width * c.height;
        ASSERT_EQ(fast.splat->nbr_pixels, P);
        ASSERT_EQ(fast.splat->nbr_verts, ref.n());
        EXPECT_EQ(std::vector<int>(fast.splat->pixel_arr, fast.splat->pixel_arr + P),
                  std::vector<int>(ref.splat->pixel_arr, ref.splat->pixel_arr + P));
        EXPECT_EQ(std::vector<int>(fast.splat->weight_arr, fast.splat->weight_arr + P),
                  std::vector<int>(ref.splat->weight_arr, ref.splat->weight_arr + P));
        EXPECT_EQ(std::vector<int>(fast.splat->offset_arr, fast.splat->offset_arr + ref.n() + 1),
                  std::vector<int>(ref.splat->offset_arr, ref.splat->offset_arr + ref.n() + 1));
        for (int d = 0; d < BLUR_DIMS; d++)
            EXPECT_EQ(std::vector<int>(fast.blur[d], fast.blur[d] + 3 * ref.n()),
                      std::vector<int>(ref.blur[d], ref.blur[d] + 3 * ref.n()))
                << "table " << d;
    }
}

// Both normalisations run on the same reference grid, so only the iteration can differ; the
// library function also receives the image and its size.
TEST(StereoReference, BistochastizationIsTheReference)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(label(c));
        std::vector<int> I1, I2;
        make_pair(c, 2, &I1, &I2);
        Grid g;
        build(c, I1, true, &g);
        double *Cn, *Cn_ref;
        int *Cs, *Cs_ref;
        CollectingSink sink, ref_sink;
        stereo_build_Cn_Cs_matrix(I1.data(), c.width, c.height, g.m, g.splat, g.blur, &Cn, &Cs,
                                  sink.get());
        reference_build_Cn_Cs_matrix(g.m, g.splat, g.blur, &Cn_ref, &Cs_ref, ref_sink.get());
        EXPECT_EQ(sink.lines, ref_sink.lines);
        // Keeps the comparison from passing vacuously: at least one iteration must have been
        // reported.
        EXPECT_NE(ref_sink.lines.find("iter = 1 "), std::string::npos);
        expect_same_doubles(Cn, Cn_ref, g.n(), "Cn");
        EXPECT_EQ(std::vector<int>(Cs, Cs + g.n()), std::vector<int>(Cs_ref, Cs_ref + g.n()));
        free(Cn), free(Cs), free(Cn_ref), free(Cs_ref);
    }
}

// Points the optimiser meets: the start, values around and far outside the
// range, whole numbers (negative ones are a special case of the data term),
// and beyond the 32-bit range.
std::vector<std::vector<double>> points(const Case &c, int n, unsigned seed)
{
    // Four points. The first is the midpoint start. The second is random values in steps of 1e-5
    // over [min_d - 6, max_d + 6), which for 0..15 is [-6, 21). The third is whole numbers from
    // rng.uniform(-40, 40). The fourth draws each entry from the far list, signed zeros included.
    TestRng rng(seed);
    std::vector<std::vector<double>> xs;
    xs.push_back(std::vector<double>(n, (double)(c.min_d + c.max_d) * 0.5));
    std::vector<double> x(n);
    for (int v = 0; v < n; v++)
        x[v] = c.min_d - 6 + (c.max_d - c.min_d + 12) * (rng.next() % 100000) / 100000.0;
    xs.push_back(x);
    for (int v = 0; v < n; v++)
        x[v] = (double)rng.uniform(-40, 40);
    xs.push_back(x);
    const double far[] = {-1e12, -3e9, -2147483649.0, 2147483648.5, 5e9, 1e15, -0.0, 0.0};
    for (int v = 0; v < n; v++)
        x[v] = far[rng.next() % 8];
    xs.push_back(x);
    return xs;
}

// The optimisation's evaluation against the plain objective of the library,
// whose data term sums over the pixels.
TEST(StereoReference, EvaluationIsThePlainObjective)
{
    // For each case, the precomputed data cost and stereo_evaluate_cost must reproduce
    // stereo_compute_cost exactly, value and gradient, at every point. The bounds use epsilon 2,
    // as the pipelines below do.
    for (const Case &c : kCases) {
        SCOPED_TRACE(label(c));
        std::vector<int> I1, I2;
        make_pair(c, 3, &I1, &I2);
        int *lower, *upper;
        stereo_compute_disparity_bounds(I1.data(), I2.data(), c.width, c.height, c.min_d, c.max_d,
                                        c.radius, 2, &lower, &upper, nullptr);
        Grid g;
        build(c, I1, true, &g);
        double *Cn;
        int *Cs;
        reference_build_Cn_Cs_matrix(g.m, g.splat, g.blur, &Cn, &Cs, nullptr);
        const int n = g.n();
        stereo_data_cost *data_cost;
        stereo_build_data_cost(g.splat, lower, upper, &data_cost);
        // work_p and g_eval are allocated once and reused across points; g_cost is allocated by
        // each stereo_compute_cost call and freed after it.
        std::vector<double> work_p(n), g_eval(n);
        for (const std::vector<double> &x : points(c, n, 4)) {
            double fx_cost, fx_eval;
            double *g_cost;
            stereo_compute_cost(I1.data(), c.width, c.height, c.min_d, c.max_d, g.m, g.splat,
                                g.blur, Cn, Cs, c.lambda, x.data(), lower, upper, &fx_cost,
                                &g_cost);
            stereo_evaluate_cost(n, g.blur, Cn, Cs, c.lambda, data_cost, x.data(), work_p.data(),
                                 &fx_eval, g_eval.data());
            EXPECT_EQ(bits(fx_eval), bits(fx_cost)) << fx_eval << " vs " << fx_cost;
            expect_same_doubles(g_eval.data(), g_cost, n, "stereo_evaluate_cost gradient");
            free(g_cost);
        }
        stereo_free_data_cost(data_cost);
        free(Cn), free(Cs), free(lower), free(upper);
    }
}

// Vertices of 1 to 60 pixels whose bounds are narrow, span the whole range,
// or have the lower bound above the upper one, so that every form of the data
// cost is used; checked at every disparity near the bounds and far outside.
TEST(StereoDataCost, EveryFormGivesTheDirectSum)
{
    // Synthetic splat of 400 vertices. Every third vertex gets 1 to 60 pixels and the rest 1 to 6,
    // while v % 4 picks the bounds pattern, so each pattern meets both sizes.
    TestRng rng(5);
    std::vector<int> offset{0}, pixel, lower, upper;
    int P = 0;
    for (int v = 0; v < 400; v++) {
        const int k = 1 + (int)(rng.next() % (v % 3 == 0 ? 60 : 6));
        const int kind = v % 4;
        for (int i = 0; i < k; i++) {
            int a, b;
            if (kind == 0) {  // narrow
                a = 50 + rng.uniform(-2, 2), b = a + rng.uniform(0, 3);
            } else if (kind == 1) {  // the whole range, or narrow
                a = rng.next() % 2 ? -30 : rng.uniform(0, 10), b = a < 0 ? 200 : a + 1;
            } else if (kind == 2) {  // lower above upper
                a = rng.uniform(-100, 100), b = a - rng.uniform(0, 20);
            } else {  // near the 32-bit limits
                a = rng.next() % 2 ? (1 << 30) - rng.uniform(0, 5) : -(1 << 30);
                b = a + rng.uniform(0, 2);
            }
            lower.push_back(a);
            upper.push_back(b);
        }
        P += k;
        offset.push_back(P);
    }
    // Pixels of a vertex need not be consecutive: interleave them.
    for (int i = 0; i < P; i++)
        pixel.push_back((int)(((long long)i * 7919) % P));
    // Bounds are stored by pixel index, so record i's bounds land at pixel[i], the pixel the splat
    // lists in that slot.
    std::vector<int> lower_px(P), upper_px(P);
    for (int i = 0; i < P; i++)
        lower_px[pixel[i]] = lower[i], upper_px[pixel[i]] = upper[i];
    std::vector<int> weight(P, 1);
    // Aggregate order is nbr_pixels, weight_arr, pixel_arr, nbr_verts, offset_arr; offset holds a
    // leading 0 plus one end per vertex, so nbr_verts is 400.
    splat_matrix splat = {P, weight.data(), pixel.data(), (int)offset.size() - 1, offset.data()};

    stereo_data_cost *data_cost;
    stereo_build_data_cost(&splat, lower_px.data(), upper_px.data(), &data_cost);
    int tables = 0, pairs = 0;
    for (int v = 0; v < splat.nbr_verts; v++) {
        const stereo_data_cost_vert &r = data_cost->verts[v];
        (r.span > 0 ? tables : pairs)++;
        std::vector<long long> ds;
        // Disparities -140..260 surround every bound pattern except the extreme one. Five values
        // from each of four starts at or near the 32-bit limits cover that pattern. long long lets
        // d + e and d + 1 pass 2147483647 without overflow.
        for (long long d = -140; d <= 260; d++)
            ds.push_back(d);
        for (long long d : {-2147483648LL, -(1LL << 30) - 3, (1LL << 30) - 7, 2147483647LL})
            for (int e = 0; e < 5; e++)
                ds.push_back(d + e);
        for (long long d : ds) {
            long long c0, c1;
            // One call yields the costs at d and d + 1, and each is checked against
            // stereo_vert_data_cost_wide.
            stereo_data_cost_pair(data_cost, v, d, &c0, &c1);
            const int *lo = lower_px.data(), *up = upper_px.data();
            ASSERT_EQ(c0, stereo_vert_data_cost_wide(&splat, lo, up, v, d))
                << "vertex " << v << " at " << d;
            ASSERT_EQ(c1, stereo_vert_data_cost_wide(&splat, lo, up, v, d + 1))
                << "vertex " << v << " at " << d + 1;
        }
    }
    EXPECT_GT(tables, 0);
    EXPECT_GT(pairs, 0);
    stereo_free_data_cost(data_cost);
}

// One run: its report lines, its diagnostic maps and the map.
struct PipelineRun {
    std::string lines;
    std::vector<DiagnosticMap> maps;
    std::vector<int> disp;
};

PipelineRun run_pipeline(const Case &c, const std::vector<int> &I1, const std::vector<int> &I2,
                         bool reference)
{
    PipelineRun r;
    // Filling with INT_MIN means that a pixel one pipeline leaves unwritten shows up as a
    // difference in disp.
    r.disp.assign((size_t)c.width * c.height, INT_MIN);
    CollectingSink sink;
    // Both pipelines get the same arguments with epsilon 2; the library call takes one extra
    // argument, passed as null.
    if (reference)
        reference_compute_disparity_map(c.width, c.height, I1.data(), I2.data(), c.min_d, c.max_d,
                                        c.spatial, c.range, c.radius, 2, c.lambda,
                                        c.max_iterations, c.hash_size, r.disp.data(), sink.get());
    else
        stereo_compute_disparity_map(c.width, c.height, I1.data(), I2.data(), c.min_d, c.max_d,
                                     c.spatial, c.range, c.radius, 2, c.lambda, c.max_iterations,
                                     c.hash_size, r.disp.data(), nullptr, sink.get());
    r.lines = sink.lines;
    r.maps = sink.maps;
    return r;
}

// Uses seed 6 images. The full pipelines must agree in report text, disparity map and both
// diagnostic maps, which the reference emits as disparity first, then confidence.
TEST(StereoReference, PipelineIsTheReference)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(label(c));
        std::vector<int> I1, I2;
        make_pair(c, 6, &I1, &I2);
        PipelineRun fast = run_pipeline(c, I1, I2, false);
        PipelineRun ref = run_pipeline(c, I1, I2, true);
        EXPECT_EQ(fast.lines, ref.lines);
        // Ensures the optimisation actually ran and reported its status.
        EXPECT_NE(ref.lines.find("L-BFGS optimization terminated"), std::string::npos);
        EXPECT_EQ(fast.disp, ref.disp);
        ASSERT_EQ(ref.maps.size(), 2u);
        EXPECT_EQ(ref.maps[0].name, "duh_disp.tiff");
        EXPECT_EQ(ref.maps[1].name, "duh_conf.tiff");
        EXPECT_TRUE(fast.maps == ref.maps);
    }
}

}  // namespace
