// tests/stereo_bounds_test.cpp: disparity bounds (current and earlier
// formulation), the unsmoothed disparity and the confidence map.
#include "stereo/stereo.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// An RGB image array with its size.
struct Rgb {
    int width, height;
    std::vector<int> v;
    Rgb(int w, int h, int fill = 0) : width(w), height(h), v((size_t)w * h * 3, fill) {}
    int &at(int x, int y, int c) { return v[3 * ((size_t)y * width + x) + c]; }
    int at(int x, int y, int c) const { return v[3 * ((size_t)y * width + x) + c]; }
};

Rgb random_image(TestRng &rng, int width, int height)
{
    Rgb im(width, height);
    for (int &c : im.v)
        c = rng.uniform(0, 255);
    return im;
}

// Image 1 and image 2 of a scene at disparity `shift`: pixel (x, y) of image 1
// shows what pixel (x - shift, y) of image 2 shows. Both are cut from one
// random texture wide enough for both.
std::pair<Rgb, Rgb> shifted_pair(TestRng &rng, int width, int height, int shift)
{
    Rgb texture = random_image(rng, width + std::abs(shift), height);
    Rgb I1(width, height), I2(width, height);
    int o1 = shift > 0 ? 0 : -shift, o2 = shift > 0 ? shift : 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++) {
                I1.at(x, y, c) = texture.at(x + o1, y, c);
                I2.at(x, y, c) = texture.at(x + o2, y, c);
            }
    return {I1, I2};
}

struct Bounds {
    std::vector<int> lower, upper;
    std::string out;  // the lines the procedure reported (the earlier one reports none)
};

Bounds run_bounds(const Rgb &I1, const Rgb &I2, int min_d1, int max_d1, int radius, int epsilon)
{
    int *lower = nullptr, *upper = nullptr;
    CollectingSink sink;
    stereo_compute_disparity_bounds(I1.v.data(), I2.v.data(), I1.width, I1.height, min_d1, max_d1,
                                    radius, epsilon, &lower, &upper, sink.get());
    Bounds b;
    b.out = sink.lines;
    size_t n = (size_t)I1.width * I1.height;
    b.lower.assign(lower, lower + n);
    b.upper.assign(upper, upper + n);
    free(lower);
    free(upper);
    return b;
}

Bounds run_bounds_old(const Rgb &I1, const Rgb &I2, int min_d1, int max_d1, int radius)
{
    int *lower = nullptr, *upper = nullptr;
    stereo_compute_disparity_bounds_old(I1.v.data(), I2.v.data(), I1.width, I1.height, min_d1,
                                        max_d1, radius, &lower, &upper);
    Bounds b;
    size_t n = (size_t)I1.width * I1.height;
    b.lower.assign(lower, lower + n);
    b.upper.assign(upper, upper + n);
    free(lower);
    free(upper);
    return b;
}

std::string d_lines(int from, int to)
{
    std::string s;
    for (int d = from; d <= to; d++)
        s += "d = " + std::to_string(d) + "\n";
    return s;
}

std::string percentage_line(double percentage)
{
    char line[80];
    snprintf(line, sizeof line, "Percentage of pixels with matches = %f\n", percentage);
    return line;
}

// ---- the reference: the bounds by direct window scans ----

// Colour limits of one channel: the mean over each clipped 3x3 window (a sum
// of whole numbers, so exact before the one division), then the largest and
// smallest of those means over the clipped 3x3 window, widened by `tolerance`.
// `mean_radius` 0 takes the raw values instead of the means.
struct Limits {
    std::vector<double> upper[3], lower[3];
};

Limits colour_limits(const Rgb &I, int mean_radius, double tolerance)
{
    const int w = I.width, h = I.height;
    Limits lim;
    for (int c = 0; c < 3; c++) {
        std::vector<double> mean((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double sum = 0.0;
                int count = 0;
                for (int yy = std::max(y - mean_radius, 0); yy <= std::min(y + mean_radius, h - 1); yy++)
                    for (int xx = std::max(x - mean_radius, 0); xx <= std::min(x + mean_radius, w - 1); xx++) {
                        sum += I.at(xx, yy, c);
                        count++;
                    }
                mean[(size_t)y * w + x] = sum / (double)count;
            }
        lim.upper[c].resize((size_t)w * h);
        lim.lower[c].resize((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double hi = -1e32, lo = 1e32;
                for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); yy++)
                    for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); xx++) {
                        hi = std::max(hi, mean[(size_t)yy * w + xx]);
                        lo = std::min(lo, mean[(size_t)yy * w + xx]);
                    }
                lim.upper[c][(size_t)y * w + x] = hi + tolerance;
                lim.lower[c][(size_t)y * w + x] = lo - tolerance;
            }
    }
    return lim;
}

// Raw matches at disparity d: intervals overlap in every channel, the column
// in image 2 clamped to the image.
std::vector<int> raw_matches(const Limits &l1, const Limits &l2, int w, int h, int d)
{
    std::vector<int> m((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            size_t p1 = (size_t)y * w + x;
            size_t p2 = (size_t)y * w + std::clamp(x - d, 0, w - 1);
            bool all = true;
            for (int c = 0; c < 3; c++)
                all = all && l1.upper[c][p1] >= l2.lower[c][p2] && l2.upper[c][p2] >= l1.lower[c][p1];
            m[p1] = all;
        }
    return m;
}

bool supported(int radius)
{
    return radius == 0 || radius == 2 || radius == 4 || radius == 7 || radius == 12;
}

// Whether the whole clipped patch around (x, y) matched.
bool patch_matches(const std::vector<int> &raw, int w, int h, int x, int y, int radius)
{
    if (!supported(radius))
        return false;
    for (int yy = std::max(y - radius, 0); yy <= std::min(y + radius, h - 1); yy++)
        for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, w - 1); xx++)
            if (!raw[(size_t)yy * w + xx])
                return false;
    return true;
}

// First and last disparity at which each patch matched, the whole range where
// none did, and the lines the procedure prints.
Bounds reference_bounds(const Rgb &I1, const Rgb &I2, int min_d1, int max_d1, int radius,
                        int epsilon)
{
    const int w = I1.width, h = I1.height;
    Limits l1 = colour_limits(I1, 1, epsilon), l2 = colour_limits(I2, 1, epsilon);
    Bounds b;
    b.lower.assign((size_t)w * h, min_d1);
    b.upper.assign((size_t)w * h, max_d1);
    std::vector<bool> found((size_t)w * h, false);
    for (int d = min_d1; d <= max_d1; d++) {
        b.out += "d = " + std::to_string(d) + "\n";
        std::vector<int> raw = raw_matches(l1, l2, w, h, d);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (patch_matches(raw, w, h, x, y, radius)) {
                    size_t p = (size_t)y * w + x;
                    if (!found[p])
                        b.lower[p] = d;
                    found[p] = true;
                    b.upper[p] = d;
                }
    }
    long long matched = std::count(found.begin(), found.end(), true);
    b.out += percentage_line(w * h > 0 ? matched * 100.0 / (w * h) : 0.0);
    return b;
}

// ---- current formulation ----

TEST(StereoDisparityBounds, EqualImagesMatchEverywhereAtZero)
{
    TestRng rng(11);
    Rgb I = random_image(rng, 19, 11);
    for (int radius : {0, 2, 4}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        Bounds b = run_bounds(I, I, -3, 4, radius, 0);
        for (size_t p = 0; p < b.lower.size(); p++) {
            ASSERT_LE(b.lower[p], 0) << "pixel " << p;
            ASSERT_GE(b.upper[p], 0) << "pixel " << p;
        }
        EXPECT_EQ(b.out, d_lines(-3, 4) + "Percentage of pixels with matches = 100.000000\n");
    }
}

TEST(StereoDisparityBounds, ShiftedTextureBracketsTheShiftInside)
{
    TestRng rng(12);
    const int width = 48, height = 20;
    for (int shift : {5, -4}) {
        auto [I1, I2] = shifted_pair(rng, width, height, shift);
        for (int radius : {0, 2, 4}) {
            SCOPED_TRACE(testing::Message() << "shift " << shift << " radius " << radius);
            Bounds b = run_bounds(I1, I2, -8, 8, radius, 0);
            // Columns whose patch and whose 5-wide colour windows, in both
            // images, lie inside the image see the same colours at the shift.
            int x_from = std::max(0, shift) + 2 + radius;
            int x_to = width - 1 + std::min(0, shift) - 2 - radius;
            for (int y = 0; y < height; y++)
                for (int x = x_from; x <= x_to; x++) {
                    size_t p = (size_t)y * width + x;
                    ASSERT_LE(b.lower[p], shift) << "at " << x << "," << y;
                    ASSERT_GE(b.upper[p], shift) << "at " << x << "," << y;
                }
        }
    }
}

TEST(StereoDisparityBounds, EveryPixelMatchesEverywhereWhenColoursCannotDiffer)
{
    TestRng rng(13);
    struct Case { const char *what; Rgb I1, I2; int epsilon; };
    const Case cases[] = {
        {"one colour in both images", Rgb(13, 9, 77), Rgb(13, 9, 77), 0},
        {"epsilon 128", random_image(rng, 13, 9), random_image(rng, 13, 9), 128},
        {"epsilon beyond 128", random_image(rng, 13, 9), random_image(rng, 13, 9), 1000},
    };
    for (const Case &c : cases) {
        for (int radius : {0, 2, 12}) {
            SCOPED_TRACE(testing::Message() << c.what << ", radius " << radius);
            Bounds b = run_bounds(c.I1, c.I2, -2, 6, radius, c.epsilon);
            EXPECT_EQ(b.lower, std::vector<int>(13 * 9, -2));
            EXPECT_EQ(b.upper, std::vector<int>(13 * 9, 6));
            EXPECT_EQ(b.out, d_lines(-2, 6) + "Percentage of pixels with matches = 100.000000\n");
        }
    }
}

// Image 1 is one colour a. Image 2 is a far colour except for columns of
// colour a: 3x3 means equal a only where three such columns stand side by
// side, so a pixel of image 2 overlaps a exactly when such a triple is centred
// within one column of it. Here the triples of red, green and blue are centred
// at `k`, k + 1 and k - 1, and pixel x of image 1 matches only where x - d,
// clamped, is k.
Rgb single_match_image(int width, int height, int k)
{
    const int a = 60, b = 160;
    Rgb I(width, height, b);
    for (int y = 0; y < height; y++)
        for (int c = 0; c < 3; c++) {
            int centre = k + (c == 0 ? 0 : c == 1 ? 1 : -1);
            for (int x = centre - 1; x <= centre + 1; x++)
                I.at(x, y, c) = a;
        }
    return I;
}

TEST(StereoDisparityBounds, PatchRadiusDecidesWhetherALoneMatchCounts)
{
    const int width = 16, height = 7, k = 6;
    Rgb I1(width, height, 60), I2 = single_match_image(width, height, k);
    Bounds alone = run_bounds(I1, I2, 0, 8, 0, 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // Columns 6..14 match at d = x - 6 alone (column 9 at d = 3); the
            // others never, and get the whole range.
            bool matches = x >= k && x - k <= 8;
            size_t p = (size_t)y * width + x;
            EXPECT_EQ(alone.lower[p], matches ? x - k : 0) << "at " << x << "," << y;
            EXPECT_EQ(alone.upper[p], matches ? x - k : 8) << "at " << x << "," << y;
        }
    EXPECT_EQ(alone.out, d_lines(0, 8) + "Percentage of pixels with matches = 56.250000\n");
    // With radius 2 the neighbours of column 9 do not match at d = 3, so
    // nothing matches and every pixel gets the whole range.
    Bounds patch = run_bounds(I1, I2, 0, 8, 2, 0);
    EXPECT_EQ(patch.lower, std::vector<int>((size_t)width * height, 0));
    EXPECT_EQ(patch.upper, std::vector<int>((size_t)width * height, 8));
    EXPECT_EQ(patch.out, d_lines(0, 8) + "Percentage of pixels with matches = 0.000000\n");
}

// Image 1 is one colour a; image 2 has colour a in its first three columns (or
// its last three) and a far colour elsewhere, so a pixel of image 1 matches
// exactly where its column in image 2, clamped, lies within `edge` of that side.
TEST(StereoDisparityBounds, ColumnsBeyondTheImageAreClampedToItsEdge)
{
    const int width = 12, height = 4, a = 60, b = 160;
    struct Case { const char *what; int min_d1, max_d1; bool left; };
    const Case cases[] = {
        {"d above x: column 0", 5, 8, true},
        {"x - d above width - 1: last column", -8, -5, false},
        {"both sides of zero", -3, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rgb I1(width, height, a), I2(width, height, b);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < 3; x++)
                for (int ch = 0; ch < 3; ch++)
                    I2.at(c.left ? x : width - 1 - x, y, ch) = a;
        Bounds got = run_bounds(I1, I2, c.min_d1, c.max_d1, 0, 0);
        int matched = 0;
        for (int x = 0; x < width; x++) {
            int first = INT_MAX, last = INT_MIN;
            for (int d = c.min_d1; d <= c.max_d1; d++) {
                int x2 = std::clamp(x - d, 0, width - 1);
                if (c.left ? x2 <= 2 : x2 >= width - 3) {
                    first = std::min(first, d);
                    last = std::max(last, d);
                }
            }
            if (first == INT_MAX)
                first = c.min_d1, last = c.max_d1;
            else
                matched += height;
            for (int y = 0; y < height; y++) {
                EXPECT_EQ(got.lower[(size_t)y * width + x], first) << "at " << x << "," << y;
                EXPECT_EQ(got.upper[(size_t)y * width + x], last) << "at " << x << "," << y;
            }
        }
        EXPECT_EQ(got.out, d_lines(c.min_d1, c.max_d1) +
                               percentage_line(matched * 100.0 / (width * height)));
    }
}

TEST(StereoDisparityBounds, UnsupportedRadiusMatchesNothing)
{
    TestRng rng(14);
    Rgb I = random_image(rng, 11, 7);
    for (int radius : {1, 3, -2, 13}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        Bounds b = run_bounds(I, I, -1, 2, radius, 0);
        EXPECT_EQ(b.lower, std::vector<int>(11 * 7, -1));
        EXPECT_EQ(b.upper, std::vector<int>(11 * 7, 2));
        EXPECT_EQ(b.out, d_lines(-1, 2) + "Percentage of pixels with matches = 0.000000\n");
    }
}

TEST(StereoDisparityBounds, ReversedRangeTriesNoDisparity)
{
    TestRng rng(15);
    Rgb I = random_image(rng, 9, 6);
    Bounds b = run_bounds(I, I, 5, 2, 2, 0);
    EXPECT_EQ(b.lower, std::vector<int>(9 * 6, 5));
    EXPECT_EQ(b.upper, std::vector<int>(9 * 6, 2));
    EXPECT_EQ(b.out, "Percentage of pixels with matches = 0.000000\n");
}

TEST(StereoDisparityBounds, SingleDisparityRange)
{
    // Columns 0..7 of image 1 find colour a at d = 5; columns 8..11 do not.
    const int width = 12, height = 3;
    Rgb I1(width, height, 60), I2(width, height, 160);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < 3; x++)
            for (int c = 0; c < 3; c++)
                I2.at(x, y, c) = 60;
    Bounds b = run_bounds(I1, I2, 5, 5, 0, 0);
    EXPECT_EQ(b.lower, std::vector<int>(width * height, 5));
    EXPECT_EQ(b.upper, std::vector<int>(width * height, 5));
    EXPECT_EQ(b.out, "d = 5\nPercentage of pixels with matches = 66.666667\n");
}

TEST(StereoDisparityBounds, ImageWithoutPixelsReportsZero)
{
    for (auto [width, height] : {std::pair{0, 5}, {5, 0}}) {
        Rgb I(width, height);
        Bounds b = run_bounds(I, I, 0, 2, 2, 0);
        EXPECT_EQ(b.out, d_lines(0, 2) + "Percentage of pixels with matches = 0.000000\n")
            << width << "x" << height;
    }
}

// The procedure against the reference on generated pairs: every bound and
// every printed line.
TEST(StereoDisparityBounds, MatchesTheDirectScanReference)
{
    struct Case { int width, height, shift, noise, min_d1, max_d1, radius, epsilon; };
    const Case cases[] = {
        {40, 23, 3, 0, -2, 9, 2, 0},
        {40, 23, 3, 20, 0, 8, 2, 4},   // image 2 disturbed: partial matches
        {37, 29, -5, 10, -9, 1, 4, 2},
        {33, 31, 6, 8, 0, 12, 7, 3},
        {30, 27, 2, 5, -3, 6, 12, 6},
        {41, 19, 4, 30, -1, 7, 0, 1},
        {25, 17, 1, 10, -40, 40, 2, 3},  // disparities beyond the image on both sides
        {1, 9, 0, 10, -2, 2, 2, 3},      // one column
        {9, 1, 2, 10, -2, 3, 4, 3},      // one row
        {1, 1, 0, 0, 0, 1, 2, 0},
        {20, 13, 3, 10, 4, 4, 2, 2},
        {20, 13, 3, 10, 0, 4, 5, 2},     // unsupported radius
        {20, 13, 3, 10, 4, 1, 2, 2},     // reversed range
        {24, 14, 2, 3, -140, 150, 2, 40},  // matches spread over several hundred disparities
        {30, 6, 4, 10, -130, 200, 12, 3},  // a patch taller than the image
    };
    TestRng rng(16);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " shift " << c.shift
                                        << " range " << c.min_d1 << ".." << c.max_d1
                                        << " radius " << c.radius << " epsilon " << c.epsilon);
        auto [I1, I2] = shifted_pair(rng, c.width, c.height, c.shift);
        for (int &v : I2.v)
            v = std::clamp(v + rng.uniform(-c.noise, c.noise), 0, 255);
        Bounds want = reference_bounds(I1, I2, c.min_d1, c.max_d1, c.radius, c.epsilon);
        Bounds got = run_bounds(I1, I2, c.min_d1, c.max_d1, c.radius, c.epsilon);
        EXPECT_EQ(got.lower, want.lower);
        EXPECT_EQ(got.upper, want.upper);
        EXPECT_EQ(got.out, want.out);
    }
}

// Values beyond the grey levels (a caller's own planes) take a wider path
// inside the procedure; it must agree with the reference all the same.
TEST(StereoDisparityBounds, MatchesTheReferenceBeyondGreyLevels)
{
    TestRng rng(23);
    for (int scale : {-3, 7}) {
        SCOPED_TRACE(testing::Message() << "values scaled by " << scale);
        auto [I1, I2] = shifted_pair(rng, 31, 17, 3);
        for (Rgb *I : {&I1, &I2})
            for (int &v : I->v)
                v = v * scale + rng.uniform(-2, 2);
        Bounds want = reference_bounds(I1, I2, -4, 140, 2, 5);
        Bounds got = run_bounds(I1, I2, -4, 140, 2, 5);
        EXPECT_GT(std::count_if(want.lower.begin(), want.lower.end(), [](int d) { return d >= -4; }), 0)
            << "the pair should match somewhere";
        EXPECT_EQ(got.lower, want.lower);
        EXPECT_EQ(got.upper, want.upper);
        EXPECT_EQ(got.out, want.out);
    }
}

// ---- unsmoothed disparity and confidence ----

TEST(StereoInitialMaps, UnsmoothedDisparityIsTheTruncatedMiddle)
{
    struct Case { int lower, upper, disparity; };
    const Case cases[] = {
        {4, 7, 5}, {-7, -4, -5}, {-1, 0, 0},  // odd sums truncate toward zero
        {3, 3, 3}, {-6, 2, -2}, {0, 60, 30},
        {5, 2, 3},                            // reversed range: still the truncated middle
    };
    std::vector<int> lower, upper;
    for (const Case &c : cases) {
        lower.push_back(c.lower);
        upper.push_back(c.upper);
    }
    const int n = (int)lower.size();
    std::vector<int> disp(n, 12345);
    stereo_compute_disparity_map_unsmoothed(n, 1, lower.data(), upper.data(), disp.data());
    for (int i = 0; i < n; i++)
        EXPECT_EQ(disp[i], cases[i].disparity) << cases[i].lower << ".." << cases[i].upper;
}

TEST(StereoInitialMaps, ConfidenceFallsLinearlyWithTheBoundWidth)
{
    struct Case { int min_d1, max_d1, lower, upper, confidence; };
    const Case cases[] = {
        {0, 60, 10, 40, 127},  // 127.5 truncated
        {0, 60, 0, 60, 0},     // the whole range
        {0, 60, 17, 17, 255},  // coinciding bounds
        {-8, 8, -2, 2, 191},   // 191.25
        {5, 2, 5, 2, 0},       // reversed range, as the bounds leave it
        {7, 7, 7, 7, 255},     // empty range: coinciding bounds
        {7, 7, 6, 8, 0},       // empty range: anything else
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.min_d1 << ".." << c.max_d1 << " bounds "
                                        << c.lower << ".." << c.upper);
        int conf = 12345;
        stereo_compute_confidence_map(1, 1, c.min_d1, c.max_d1, &c.lower, &c.upper, &conf);
        EXPECT_EQ(conf, c.confidence);
    }
}

TEST(StereoInitialMaps, EmptyImageWritesNothing)
{
    const int lower[2] = {0, 0}, upper[2] = {4, 4};
    for (auto [width, height] : {std::pair{0, 0}, {2, 0}, {0, 1}}) {
        int disp[2] = {7, 7}, conf[2] = {7, 7};
        stereo_compute_disparity_map_unsmoothed(width, height, lower, upper, disp);
        stereo_compute_confidence_map(width, height, 0, 4, lower, upper, conf);
        EXPECT_EQ(std::vector<int>(disp, disp + 2), std::vector<int>(2, 7));
        EXPECT_EQ(std::vector<int>(conf, conf + 2), std::vector<int>(2, 7));
    }
}

TEST(StereoInitialMapsDeathTest, ConfidenceOutsideTheGreyLevelsEndsTheRun)
{
    const int lower = 5, upper = 2;  // negative width in a forward range: above 255
    int conf = 0;
    EXPECT_DEATH(stereo_compute_confidence_map(1, 1, 0, 10, &lower, &upper, &conf),
                 "FATAL ERROR in stereo_compute_confidence_map");
    const int wide_lower = 0, wide_upper = 20;  // wider than the range: below 0
    EXPECT_DEATH(stereo_compute_confidence_map(1, 1, 0, 10, &wide_lower, &wide_upper, &conf),
                 "FATAL ERROR in stereo_compute_confidence_map");
}

// ---- earlier formulation ----

// Single columns of colour a in a far colour: the raw 3x3 range of a pixel of
// image 2 reaches a exactly when such a column lies within one column of it.
// Red columns stand at k and k - 4, green one to the right of each and blue
// one to the left, so only columns k and k - 4 see a in all three channels.
Rgb twin_match_image(int width, int height, int k)
{
    Rgb I(width, height, 160);
    for (int y = 0; y < height; y++)
        for (int c = 0; c < 3; c++)
            for (int centre : {k, k - 4})
                I.at(centre + (c == 0 ? 0 : c == 1 ? 1 : -1), y, c) = 60;
    return I;
}

TEST(StereoDisparityBoundsOld, FirstAndLastMatchingDisparity)
{
    const int width = 20, height = 5, k = 8;
    Rgb I1(width, height, 60), I2 = twin_match_image(width, height, k);
    for (int radius : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        Bounds b = run_bounds_old(I1, I2, 0, 8, radius);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                int first = INT_MAX, last = INT_MIN;
                if (radius == 0)  // radius 3 is not supported: nothing matches
                    for (int d = 0; d <= 8; d++) {
                        int x2 = std::clamp(x - d, 0, width - 1);
                        if (x2 == k || x2 == k - 4) {
                            first = std::min(first, d);
                            last = std::max(last, d);
                        }
                    }
                if (first == INT_MAX)
                    first = 0, last = 8;
                size_t p = (size_t)y * width + x;
                EXPECT_EQ(b.lower[p], first) << "at " << x << "," << y;
                EXPECT_EQ(b.upper[p], last) << "at " << x << "," << y;
            }
        // Column 10 matches at d = 2 and d = 6 only.
        EXPECT_EQ(b.lower[10], radius == 0 ? 2 : 0);
        EXPECT_EQ(b.upper[10], radius == 0 ? 6 : 8);
    }
}

// Uniform neighbourhoods match in a channel when they differ by at most 8.
// Image 1 is colour 100. In one channel, image 2 holds 100 + diff in columns
// 0..5 and, from column 6 on, a colour 100 further away on the same side, so
// a raw 3x3 range that takes in both reaches towards 100 no further than
// 100 + diff does; the other channels are 100. Column 9 of image 1 thus
// matches at d >= 3 (column 9 - d <= 6) exactly when |diff| <= 8, and
// nowhere otherwise.
TEST(StereoDisparityBoundsOld, FixedToleranceOfFourOnEachSide)
{
    struct Case { int diff; bool matches; };
    const Case cases[] = {{7, true}, {8, true}, {9, false}, {-8, true}, {-9, false}};
    const int width = 14, height = 5;
    for (const Case &c : cases)
        for (int ch = 0; ch < 3; ch++) {
            SCOPED_TRACE(testing::Message() << "diff " << c.diff << " channel " << ch);
            Rgb I1(width, height, 100), I2(width, height, 100);
            int far = 100 + c.diff + (c.diff > 0 ? 100 : -100);
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                    I2.at(x, y, ch) = x <= 5 ? 100 + c.diff : far;
            Bounds b = run_bounds_old(I1, I2, 0, 6, 0);
            EXPECT_EQ(b.lower[9], c.matches ? 3 : 0);
            EXPECT_EQ(b.upper[9], 6);
        }
}

TEST(StereoDisparityBoundsOld, ReversedRangeGivesMinAndMax)
{
    TestRng rng(17);
    Rgb I = random_image(rng, 8, 5);
    Bounds b = run_bounds_old(I, I, 4, -1, 2);
    EXPECT_EQ(b.lower, std::vector<int>(8 * 5, 4));
    EXPECT_EQ(b.upper, std::vector<int>(8 * 5, -1));
}

// Where both formulations see the same intervals they must give the same
// bounds. On an affine image (each channel a*x + b*y + c) the nine values of a
// 3x3 window sum to nine times the centre value, so the mean of an interior
// pixel is its raw value exactly, and the 3x3 range of those means is the 3x3
// range of the raw values: with epsilon 4 the current intervals equal the
// earlier ones at every pixel at least two from the border. A pixel whose
// patch, and every column its patch is compared with, lie in that interior
// therefore gets the same bounds from both.
TEST(StereoDisparityBoundsOld, AgreesWithTheCurrentFormulationOnAffineImages)
{
    const int width = 34, height = 18;
    auto affine = [&](int offset) {
        Rgb I(width, height);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                I.at(x, y, 0) = 6 * x + 2 * y + offset;
                I.at(x, y, 1) = 220 - 5 * x + y + offset;
                I.at(x, y, 2) = 3 * x + 4 * y + 10 + offset;
            }
        return I;
    };
    struct Case { int offset, min_d1, max_d1, radius; };
    const Case cases[] = {
        {0, -3, 5, 0}, {0, -3, 5, 2}, {3, 0, 6, 0}, {-4, -6, 2, 2}, {12, 0, 4, 0},
    };
    Rgb I1 = affine(0);
    int agreeing = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " range " << c.min_d1 << ".."
                                        << c.max_d1 << " radius " << c.radius);
        Rgb I2 = affine(c.offset);
        Bounds current = run_bounds(I1, I2, c.min_d1, c.max_d1, c.radius, 4);
        Bounds old = run_bounds_old(I1, I2, c.min_d1, c.max_d1, c.radius);
        for (int y = 2 + c.radius; y <= height - 3 - c.radius; y++)
            for (int x = 2 + c.radius + std::max(c.max_d1, 0); x <= width - 3 - c.radius + std::min(c.min_d1, 0); x++) {
                size_t p = (size_t)y * width + x;
                ASSERT_EQ(current.lower[p], old.lower[p]) << "at " << x << "," << y;
                ASSERT_EQ(current.upper[p], old.upper[p]) << "at " << x << "," << y;
                agreeing++;
            }
    }
    EXPECT_GT(agreeing, 300);  // the interior is not empty
}

}  // namespace
