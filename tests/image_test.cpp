// tests/image_test.cpp: mean, extremum and patch AND filters, the patch AND
// along a row, normalisation.
#include "image/image.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Builds a row-major plane of width*height values from rng.uniform(0, 255). The size is multiplied
// in size_t, so large dimensions cannot overflow int.
std::vector<double> random_plane(TestRng &rng, int width, int height)
{
    std::vector<double> p((size_t)width * height);
    for (double &v : p)
        v = rng.uniform(0, 255);
    return p;
}

// Mean over the clipped window by a direct scan. The planes hold whole numbers,
// so both this sum and the filter's table differences are exact and the two
// quotients must agree to the bit.
double clipped_mean(const std::vector<double> &p, int width, int height, int x, int y, int r)
{
    // n counts the pixels left after clipping. For example, a corner with r=1 has n=4. The window
    // always contains (x, y), so n is never zero for an in-range pixel.
    double sum = 0.0;
    int n = 0;
    for (int yy = std::max(y - r, 0); yy <= std::min(y + r, height - 1); yy++)
        for (int xx = std::max(x - r, 0); xx <= std::min(x + r, width - 1); xx++) {
            sum += p[(size_t)yy * width + xx];
            n++;
        }
    return sum / (double)n;
}

// With radius 0 each window is the pixel alone. Every output must therefore equal its input
// exactly. out starts at -1 so that any pixel left unwritten shows up.
TEST(ImageBoxFilter, RadiusZeroLeavesWholeNumbersUnchanged)
{
    TestRng rng(1);
    std::vector<double> in = random_plane(rng, 13, 7), out(in.size(), -1.0);
    image_box_filter(13, 7, in.data(), 0, out.data());
    EXPECT_EQ(out, in);
}

// Worked through by hand: (1+2)/2=1.5, (1+2+6)/3=3, (2+6+4)/3=4, (6+4)/2=5. With width 1 the
// window never widens sideways, so only the clipping at the column's ends changes the divisor.
TEST(ImageBoxFilter, OnePixelWideColumnDividesByThreeInsideAndTwoAtTheEnds)
{
    const std::vector<double> in = {1, 2, 6, 4};
    std::vector<double> out(4);
    image_box_filter(1, 4, in.data(), 1, out.data());
    EXPECT_EQ(out, (std::vector<double>{1.5, 3.0, 4.0, 5.0}));
}

// With r=1 the window at (0,0) clips to rows 0..1 and columns 0..1, so it is (1+2+3+5)/4. The 100s
// lie outside it and would change the result if they were counted.
TEST(ImageBoxFilter, CornerDividesByFour)
{
    const std::vector<double> in = {1, 2, 100,  //
                                    3, 5, 100,  //
                                    100, 100, 100};
    std::vector<double> out(9);
    image_box_filter(3, 3, in.data(), 1, out.data());
    EXPECT_EQ(out[0], 11.0 / 4.0);
}

// Cases with a radius at or beyond a side make the window clip to the whole plane along that axis.
// The 1x1 case reduces each window to the single pixel.
TEST(ImageBoxFilter, MatchesClippedMeanByDirectScan)
{
    struct Case { int width, height, radius; };
    const Case cases[] = {
        {1, 1, 1}, {1, 9, 2}, {9, 1, 3}, {7, 5, 1}, {15, 11, 2},
        {5, 9, 5},    // radius equal to the width
        {3, 7, 11},   // radius beyond both sides
        {33, 17, 4},
    };
    TestRng rng(2);
    for (const Case &c : cases) {
        // SCOPED_TRACE labels any failure with the case, and ASSERT_EQ ends the test at the first
        // mismatching pixel.
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " r=" << c.radius);
        std::vector<double> in = random_plane(rng, c.width, c.height), out(in.size());
        image_box_filter(c.width, c.height, in.data(), c.radius, out.data());
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++)
                ASSERT_EQ(out[(size_t)y * c.width + x],
                          clipped_mean(in, c.width, c.height, x, y, c.radius))
                    << "at " << x << "," << y;
    }
}

// The copy keeps in intact for the comparison. Passing the same pointer as input and output must
// give exactly what a separate output buffer gets.
TEST(ImageBoxFilter, MayWriteOverItsInput)
{
    TestRng rng(3);
    std::vector<double> in = random_plane(rng, 11, 9), separate(in.size());
    image_box_filter(11, 9, in.data(), 2, separate.data());
    std::vector<double> inplace = in;
    image_box_filter(11, 9, inplace.data(), 2, inplace.data());
    EXPECT_EQ(inplace, separate);
}

// At (0,0) with r=1 the window is {4, 7, 1, 5}, giving max 7 and min 1. At the centre the window
// covers all nine values, so the 99 and -99 on the far sides become the extremes.
TEST(ImageExtremumFilter, CornerSeesOnlyTheTwoByTwoInside)
{
    const std::vector<double> in = {4, 7, 99,  //
                                    1, 5, -99,  //
                                    99, -99, 0};
    std::vector<double> hi(9), lo(9);
    image_max_filter(3, 3, in.data(), 1, hi.data());
    image_min_filter(3, 3, in.data(), 1, lo.data());
    EXPECT_EQ(hi[0], 7.0);
    EXPECT_EQ(lo[0], 1.0);
    EXPECT_EQ(hi[4], 99.0);
    EXPECT_EQ(lo[4], -99.0);
}

// A radius of -1 leaves every window empty. Each output then holds the running extreme's starting
// value: -1e32 for max and 1e32 for min. The direct scan below starts from the same values.
TEST(ImageExtremumFilter, NegativeRadiusLeavesTheStartValues)
{
    const std::vector<double> in = {1, 2, 3, 4, 5, 6};
    std::vector<double> hi(6), lo(6);
    image_max_filter(3, 2, in.data(), -1, hi.data());
    image_min_filter(3, 2, in.data(), -1, lo.data());
    EXPECT_EQ(hi, std::vector<double>(6, -1e32));
    EXPECT_EQ(lo, std::vector<double>(6, 1e32));
}

// Equal values are not replaced, so of -0.0 and 0.0 the one met first in the
// window (rows from the top, columns from the left) stays.
TEST(ImageExtremumFilter, KeepsTheFirstOfEqualValues)
{
    const std::vector<double> in = {-0.0, 0.0};
    std::vector<double> hi(2), lo(2);
    image_max_filter(2, 1, in.data(), 1, hi.data());
    image_min_filter(2, 1, in.data(), 1, lo.data());
    // With width 2 and r=1 both windows span the whole row. Both outputs must therefore be the
    // -0.0 found at x=0.
    for (int x = 0; x < 2; x++) {
        EXPECT_TRUE(std::signbit(hi[x])) << x;
        EXPECT_TRUE(std::signbit(lo[x])) << x;
    }
}

TEST(ImageExtremumFilter, MatchesClippedWindowByDirectScan)
{
    TestRng rng(4);
    for (int radius : {0, 1, 2}) {
        for (auto [width, height] : {std::pair{1, 6}, {6, 1}, {9, 7}}) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " r=" << radius);
            std::vector<double> in = random_plane(rng, width, height), hi(in.size()), lo(in.size());
            image_max_filter(width, height, in.data(), radius, hi.data());
            image_min_filter(width, height, in.data(), radius, lo.data());
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    // The reference uses the same starting extremes as the filter, so an empty or
                    // clipped window is judged the same way on both sides.
                    double want_hi = -1e32, want_lo = 1e32;
                    for (int yy = std::max(y - radius, 0); yy <= std::min(y + radius, height - 1); yy++)
                        for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, width - 1); xx++) {
                            want_hi = std::max(want_hi, in[(size_t)yy * width + xx]);
                            want_lo = std::min(want_lo, in[(size_t)yy * width + xx]);
                        }
                    ASSERT_EQ(hi[(size_t)y * width + x], want_hi) << "at " << x << "," << y;
                    ASSERT_EQ(lo[(size_t)y * width + x], want_lo) << "at " << x << "," << y;
                }
        }
    }
}

// min and max give the input range, in is one input value and out is the expected grey level, (in
// - min) * 255 / (max - min) truncated. For example, 0..60 with in=30 gives 127.5, which truncates
// to 127.
struct NormalizeCase { int min, max, in, out; };
const NormalizeCase kNormalize[] = {
    {0, 60, 0, 0}, {0, 60, 30, 127},  // 127.5 truncated
    {0, 60, 60, 255},
    {0, 60, 61, 259},                 // no clamping above max
    {10, 20, 10, 0},
    {10, 20, 9, -25},                 // -25.5 truncated toward zero
    {-8, 8, -4, 63},                  // 0.25 * 255 = 63.75
    {7, 7, 7, 0}, {7, 7, 100, 0},     // max == min: 0, nothing divided
};

TEST(ImageNormalize, MapsRangeOntoGreyLevels)
{
    for (const NormalizeCase &c : kNormalize) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " in=" << c.in);
        // The sentinel 12345 makes a missing write visible. Each case normalises a single value
        // (count 1).
        int out = 12345;
        image_normalize(&c.in, &out, 1, c.min, c.max);
        EXPECT_EQ(out, c.out);
    }
}

TEST(ImageNormalize, MayWriteOverItsInput)
{
    // Worked values: 15*255/60=63.75 truncates to 63, 30 gives 127.5 and 127, 45 gives 191.25 and
    // 191. The results are written back into the same array they were read from.
    std::vector<int> a = {0, 15, 30, 45, 60};
    image_normalize(a.data(), a.data(), 5, 0, 60);
    EXPECT_EQ(a, (std::vector<int>{0, 63, 127, 191, 255}));
}

// ---- patch AND filters ----

struct AndFilter {
    // Name used both in printed parameters and as the generated test-name suffix.
    const char *name;
    // Filter entry point taking width, height, input mask and output mask.
    void (*filter)(int, int, const int *, int *);
    // Half-width of the patch: a side of 2*radius+1, so 5x5 has 2 and 25x25 has 12.
    int radius;
};
const AndFilter kAndFilters[] = {
    {"AndFilter5x5", image_and_filter_5x5, 2},
    {"AndFilter9x9", image_and_filter_9x9, 4},
    {"AndFilter15x15", image_and_filter_15x15, 7},
    {"AndFilter25x25", image_and_filter_25x25, 12},
};

// googletest finds this overload through argument-dependent lookup. It prints a parameter as its
// name instead of raw bytes.
void PrintTo(const AndFilter &f, std::ostream *os)
{
    *os << f.name;
}

// Supplies the suffix of each instantiated test name. The names hold only letters and digits, as
// googletest requires.
std::string and_filter_name(const testing::TestParamInfo<AndFilter> &info)
{
    return info.param.name;
}

// 1 where every value of the clipped window is non-zero: a direct scan.
std::vector<int> window_and(const std::vector<int> &in, int width, int height, int r)
{
    // Outputs are always 0 or 1, whatever non-zero values the input holds.
    std::vector<int> out(in.size());
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            int all = 1;
            for (int yy = std::max(y - r, 0); yy <= std::min(y + r, height - 1); yy++)
                for (int xx = std::max(x - r, 0); xx <= std::min(x + r, width - 1); xx++)
                    if (in[(size_t)yy * width + xx] == 0)
                        all = 0;
            out[(size_t)y * width + x] = all;
        }
    return out;
}

// Mostly true, with a zero at about one pixel in `sparsity`.
std::vector<int> random_mask(TestRng &rng, int width, int height, int sparsity)
{
    // Each value is 0 only when the draw from 0..sparsity-1 is 0. sparsity 3 gives dense zeros,
    // while 400 leaves long runs of ones.
    std::vector<int> m((size_t)width * height);
    for (int &v : m)
        v = rng.uniform(0, sparsity - 1) != 0;
    return m;
}

class ImageAndFilter : public testing::TestWithParam<AndFilter> {};

TEST_P(ImageAndFilter, AllTrueGivesAllOne)
{
    const AndFilter &f = GetParam();
    // Odd, unequal sizes (31x29) are used, and the 7 sentinel catches pixels that are never
    // written.
    std::vector<int> in(31 * 29, 1), out(in.size(), 7);
    f.filter(31, 29, in.data(), out.data());
    EXPECT_EQ(out, std::vector<int>(in.size(), 1));
}

TEST_P(ImageAndFilter, SingleZeroClearsExactlyItsClippedPatch)
{
    const AndFilter &f = GetParam();
    const int width = 41, height = 37, r = f.radius;
    // The zero is placed at both corners, the middle of the top edge, near the left edge and at
    // the centre. This makes the cleared patch clip differently each time.
    for (auto [zx, zy] : {std::pair{0, 0}, {40, 36}, {20, 0}, {3, 30}, {20, 18}}) {
        SCOPED_TRACE(testing::Message() << "zero at " << zx << "," << zy);
        std::vector<int> in((size_t)width * height, 1), out(in.size(), 7);
        in[(size_t)zy * width + zx] = 0;
        f.filter(width, height, in.data(), out.data());
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                // A pixel's window holds the zero exactly when both offsets are within r. Those
                // pixels, clipped to the image, must be 0 and all others 1.
                bool inside = std::abs(x - zx) <= r && std::abs(y - zy) <= r;
                ASSERT_EQ(out[(size_t)y * width + x], inside ? 0 : 1) << "at " << x << "," << y;
            }
    }
}

TEST_P(ImageAndFilter, AnyNonZeroCountsAsTrueAndGivesOne)
{
    const AndFilter &f = GetParam();
    const int width = 30, height = 30;
    std::vector<int> in((size_t)width * height);
    // -1 and 5 are both non-zero, and in[0]=0 clears only the top-left patch. out.back() sits at
    // (29,29), beyond every radius up to 12 from the zero. It must read 1, not the 5 stored there.
    for (size_t i = 0; i < in.size(); i++)
        in[i] = i % 2 ? 5 : -1;
    in[0] = 0;
    std::vector<int> out(in.size(), 7);
    f.filter(width, height, in.data(), out.data());
    EXPECT_EQ(out, window_and(in, width, height, f.radius));
    EXPECT_EQ(out.back(), 1);
}

TEST_P(ImageAndFilter, ThreeByThreeImageGivesTheAndOfAllNine)
{
    const AndFilter &f = GetParam();
    // Every patch's radius is at least 2, so from any pixel of a 3x3 image the patch covers all
    // nine values. A single zero anywhere must therefore clear all of them.
    std::vector<int> in(9, 1), out(9, 7);
    f.filter(3, 3, in.data(), out.data());
    EXPECT_EQ(out, std::vector<int>(9, 1));
    for (int zero = 0; zero < 9; zero++) {
        SCOPED_TRACE(testing::Message() << "zero at index " << zero);
        std::vector<int> one_off(9, 1);
        one_off[zero] = 0;
        f.filter(3, 3, one_off.data(), out.data());
        EXPECT_EQ(out, std::vector<int>(9, 0));
    }
}

TEST_P(ImageAndFilter, EmptyImageWritesNothing)
{
    const AndFilter &f = GetParam();
    // Zero or negative dimensions must leave the output untouched. The input still points at real
    // memory, so any read stays in bounds.
    const std::vector<int> in(8, 0);
    for (auto [width, height] : {std::pair{0, 4}, {4, 0}, {0, 0}, {-2, 4}, {4, -2}}) {
        std::vector<int> out(8, 7);
        f.filter(width, height, in.data(), out.data());
        EXPECT_EQ(out, std::vector<int>(8, 7)) << width << "x" << height;
    }
}

TEST_P(ImageAndFilter, MatchesWindowScanOnRandomMasks)
{
    const AndFilter &f = GetParam();
    TestRng rng(5);
    // The widths 24, 25 and 26 sit around the largest patch side. The 1-wide and 1-tall shapes
    // clip the patch to a line.
    for (auto [width, height] : {std::pair{1, 1}, {1, 17}, {17, 1}, {2, 3}, {5, 4}, {13, 11},
                                  {24, 3}, {26, 27}, {53, 47}}) {
        for (int sparsity : {3, 40, 400}) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " sparsity " << sparsity);
            std::vector<int> in = random_mask(rng, width, height, sparsity), out(in.size(), 7);
            f.filter(width, height, in.data(), out.data());
            ASSERT_EQ(out, window_and(in, width, height, f.radius));
        }
    }
}

TEST_P(ImageAndFilter, MayWriteOverItsInput)
{
    const AndFilter &f = GetParam();
    TestRng rng(6);
    const int width = 45, height = 38;
    // A sparse mask keeps both 0 and 1 in the output. The separate result is taken before in is
    // overwritten by the in-place call.
    std::vector<int> in = random_mask(rng, width, height, 150), separate(in.size());
    f.filter(width, height, in.data(), separate.data());
    f.filter(width, height, in.data(), in.data());
    EXPECT_EQ(in, separate);
}

// Runs every TEST_P of ImageAndFilter once for each table entry, under the prefix Filters.
INSTANTIATE_TEST_SUITE_P(Filters, ImageAndFilter, testing::ValuesIn(kAndFilters), and_filter_name);

// Radii of no sized filter, down to none and beyond the image along one or
// both axes.
TEST(ImageAndFilterRadius, MatchesWindowScanAtAnyRadius)
{
    TestRng rng(10);
    // Radius 0 reduces the output to input != 0. A radius of 1000000 clips the window to the whole
    // image.
    for (int radius : {0, 1, 3, 5, 20, 1000000}) {
        for (auto [width, height] : {std::pair{1, 1}, {1, 9}, {9, 1}, {6, 25}, {31, 22}}) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " radius " << radius);
            std::vector<int> in = random_mask(rng, width, height, 30), out(in.size(), 7);
            image_and_filter(width, height, in.data(), radius, out.data());
            ASSERT_EQ(out, window_and(in, width, height, radius));
        }
    }
}

// ---- the patch AND along a row ----

// 1 where every byte of row[x - r .. x + r] inside the row is 1: a direct scan.
std::vector<uint8_t> row_window_and(const std::vector<uint8_t> &row, int r)
{
    // &= works as a logical AND only because the rows hold bytes that are 0 or 1.
    const int width = (int)row.size();
    std::vector<uint8_t> out(row.size());
    for (int x = 0; x < width; x++) {
        uint8_t all = 1;
        for (int xx = std::max(x - r, 0); xx <= std::min(x + r, width - 1); xx++)
            all &= row[xx];
        out[x] = all;
    }
    return out;
}

// The bounds search's radii and others, rows shorter and longer than the
// window, and room that holds the opposite of what the edges need: only the
// row's own values may count.
TEST(ImageAndRow, MatchesWindowScanWhateverTheRoomHolds)
{
    TestRng rng(9);
    for (int radius : {0, 1, 2, 3, 4, 7, 12, 13, 40}) {
        for (int width : {1, 2, 5, 13, 24, 25, 26, 64, 101}) {
            for (int sparsity : {2, 30}) {
                for (uint8_t room : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "radius " << radius << " width " << width
                                                    << " sparsity " << sparsity << " room " << +room);
                    std::vector<uint8_t> row(width);
                    for (uint8_t &v : row)
                        v = rng.uniform(0, sparsity - 1) != 0;
                    // The row's first and last bytes are set opposite to the padding value, so an
                    // edge window that read padding would give a different result from one that
                    // reads only the row.
                    row.front() = row.back() = !room;
                    // The row is placed with radius bytes of padding on each side, computed in
                    // size_t. The function is handed a pointer to the row's first byte.
                    std::vector<uint8_t> buffer(width + 2 * (size_t)radius, room);
                    std::copy(row.begin(), row.end(), buffer.begin() + radius);
                    const size_t spare = 8;  // bytes after the output that must stay as they are
                    std::vector<uint8_t> out(width + spare, 7);
                    // Afterwards the test checks three things: the width outputs against the scan,
                    // the spare bytes after them, and the row bytes, which must be unchanged.
                    image_and_row(buffer.data() + radius, width, radius, out.data());
                    ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + width),
                              row_window_and(row, radius));
                    ASSERT_EQ(std::vector<uint8_t>(out.begin() + width, out.end()),
                              std::vector<uint8_t>(spare, 7));
                    ASSERT_TRUE(std::equal(row.begin(), row.end(), buffer.begin() + radius));
                }
            }
        }
    }
}

TEST(ImageAndRow, EmptyRowWritesNothing)
{
    // A zero-length row with radius 2 must leave both the buffer and the output exactly as they
    // were.
    std::vector<uint8_t> buffer(4, 1), out(4, 7);
    image_and_row(buffer.data() + 2, 0, 2, out.data());
    EXPECT_EQ(buffer, std::vector<uint8_t>(4, 1));
    EXPECT_EQ(out, std::vector<uint8_t>(4, 7));
}

TEST(ImageAndRowDeathTest, NegativeRadiusIsABug)
{
    std::vector<uint8_t> buffer(8, 1), out(8, 7);
    // EXPECT_DEATH runs the call in a child process and matches the child's stderr against the
    // given regular expression. A negative radius must abort both the row routine and the general
    // filter.
    EXPECT_DEATH(image_and_row(buffer.data() + 2, 4, -1, out.data()), "FATAL ERROR in image_and_row");
    std::vector<int> mask(4, 1), mask_out(4);
    EXPECT_DEATH(image_and_filter(2, 2, mask.data(), -1, mask_out.data()),
                 "FATAL ERROR in image_and_filter");
}

// googletest runs suites whose names end in DeathTest before other tests.
class ImageAndFilterDeathTest : public testing::TestWithParam<AndFilter> {};

TEST_P(ImageAndFilterDeathTest, CheckAcceptsTheFiltersOwnOutput)
{
    const AndFilter &f = GetParam();
    TestRng rng(7);
    const int width = 40, height = 35;
    std::vector<int> in = random_mask(rng, width, height, 200), out(in.size());
    f.filter(width, height, in.data(), out.data());
    // Exiting with code 0 shows that image_and_filter_check returned without aborting on a correct
    // output.
    EXPECT_EXIT({
        image_and_filter_check(width, height, in.data(), out.data(), f.radius);
        exit(0);
    }, testing::ExitedWithCode(0), "");
}

// Each radius against the output of the next smaller patch (radius 0 being
// the input itself): the check must stop at the first difference.

TEST_P(ImageAndFilterDeathTest, CheckStopsOnTheOutputOfASmallerPatch)
{
    const AndFilter &f = GetParam();
    TestRng rng(8);
    const int width = 40, height = 35;
    std::vector<int> in = random_mask(rng, width, height, 200), smaller = in;
    // kAndFilters is in ascending radius order, so the last filter below f.radius writes last. For
    // 15x15, smaller ends as the 9x9 output. For 5x5 no filter runs and smaller stays a copy of
    // the input.
    for (const AndFilter &g : kAndFilters)
        if (g.radius < f.radius)
            g.filter(width, height, in.data(), smaller.data());
    ASSERT_NE(smaller, window_and(in, width, height, f.radius));  // the fixture must tell them apart
    EXPECT_DEATH(image_and_filter_check(width, height, in.data(), smaller.data(), f.radius),
                 "FATAL ERROR in image_and_filter_9x9");
}

// Instantiates the death-test suite once for each filter, with the same names as the main suite.
INSTANTIATE_TEST_SUITE_P(Filters, ImageAndFilterDeathTest, testing::ValuesIn(kAndFilters),
                         and_filter_name);

}  // namespace
