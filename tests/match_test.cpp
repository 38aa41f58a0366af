// tests/match_test.cpp: the matching-cost term (match/) against a
// straightforward formulation - a dense cost volume, each view's grid as a
// map from cell coordinates to curves, whole curves per pixel, the paths as
// plain recurrences - on generated pairs of several sizes, ranges and
// sampling rates; the stages alone; a shifted noise pair; and whole runs of
// the tool with --data-term.
#include "match/match.h"
#include "eval/eval.h"
#include "image/image.h"
#include "run/settings.h"
#include "png/png_files.h"
#include "stereo/stereo.h"
#include "stereo/stereo_rules.h"
#include "tests/test_util.h"
#include "main/failure.h"
#include "run/vorex_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const float kInf = std::numeric_limits<float>::infinity();

// ---- the reference ----

int grey_at(const std::vector<int> &I, int width, int x, int y)
{
    const int *c = &I[3 * ((size_t)y * width + x)];
    return (77 * c[0] + 150 * c[1] + 29 * c[2] + 128) >> 8;
}

std::vector<uint64_t> census_of(const std::vector<int> &I, int width, int height)
{
    std::vector<uint64_t> out((size_t)width * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint64_t bits = 0;
            for (int dy = -3; dy <= 3; dy++)
                for (int dx = -3; dx <= 3; dx++) {
                    if (dx == 0 && dy == 0)
                        continue;
                    const int nx = std::clamp(x + dx, 0, width - 1);
                    const int ny = std::clamp(y + dy, 0, height - 1);
                    bits = bits << 1 | (uint64_t)(grey_at(I, width, nx, ny) <
                                                  grey_at(I, width, x, y));
                }
            out[(size_t)y * width + x] = bits;
        }
    return out;
}

// cost[p][d - first], -1 where the match falls outside the other image.
using Volume = std::vector<std::vector<int>>;

Volume cost_volume(const std::vector<int> &I1, const std::vector<int> &I2, int width, int height,
                   int first, int last)
{
    const std::vector<uint64_t> c1 = census_of(I1, width, height), c2 = census_of(I2, width, height);
    Volume v((size_t)width * height, std::vector<int>(last - first + 1, -1));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int d = first; d <= last; d++) {
                const int x2 = x - d;
                if (x2 < 0 || x2 >= width)
                    continue;
                const size_t p = (size_t)y * width + x, q = (size_t)y * width + x2;
                const int h = __builtin_popcountll(c1[p] ^ c2[q]);
                int s = 0;
                for (int k = 0; k < 3; k++)
                    s += std::abs(I1[3 * p + k] - I2[3 * q + k]);
                v[p][d - first] = (int)std::lround(127 * (1.0 - std::exp(-h / 22.0))) +
                                  (int)std::lround(127 * (1.0 - std::exp(-(s / 3.0) / 10.0)));
            }
    return v;
}

// Each pixel's aggregated curve: the grid's cells as a map from coordinates,
// sums and counts blurred along x, y, red, green, blue in turn over the cells
// that exist.
std::vector<std::vector<float>> aggregate(const std::vector<int> &I, int width, int height,
                                          int spatial, int range, const Volume &cost)
{
    using Cell = std::array<int, 5>;
    int g[5];
    stereo_grid_size(width, height, spatial, range, g);
    const double step[3] = {(double)width / g[0], (double)height / g[1], 256.0 / g[2]};
    const size_t D = cost.empty() ? 0 : cost[0].size();
    std::vector<Cell> cell_of(cost.size());
    std::map<Cell, std::vector<float>> sums;  // D sums, then D counts
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const size_t p = (size_t)y * width + x;
            Cell c = {std::min((int)(x / step[0]), g[0] - 1), std::min((int)(y / step[1]), g[1] - 1)};
            for (int k = 0; k < 3; k++)
                c[2 + k] = std::min((int)(I[3 * p + k] / step[2]), g[2 + k] - 1);
            cell_of[p] = c;
            std::vector<float> &s = sums[c];
            s.resize(2 * D, 0.0f);
            for (size_t d = 0; d < D; d++)
                if (cost[p][d] >= 0) {
                    s[d] += (float)cost[p][d];
                    s[D + d] += 1.0f;
                }
        }
    for (int dim = 0; dim < 5; dim++) {
        std::map<Cell, std::vector<float>> next;
        for (const auto &[c, s] : sums) {
            std::vector<float> lo(2 * D, 0.0f), hi(2 * D, 0.0f);
            Cell n = c;
            n[dim] = c[dim] - 1;
            if (sums.count(n))
                lo = sums.at(n);
            n[dim] = c[dim] + 1;
            if (sums.count(n))
                hi = sums.at(n);
            std::vector<float> &o = next[c];
            o.resize(2 * D);
            for (size_t j = 0; j < 2 * D; j++)
                o[j] = lo[j] + 2.0f * s[j] + hi[j];
        }
        sums.swap(next);
    }
    std::vector<std::vector<float>> curve(cost.size(), std::vector<float>(D));
    for (size_t p = 0; p < cost.size(); p++) {
        const std::vector<float> &s = sums.at(cell_of[p]);
        for (size_t d = 0; d < D; d++)
            curve[p][d] = s[D + d] > 0.0f ? s[d] / s[D + d] : kInf;
    }
    return curve;
}

// Each pixel's sliced cost: its curve in MATCH_SCALE units (rounded half up;
// a constant where no match counted) and its own cost's share (a constant
// where it has none).
using Sliced = std::vector<std::vector<int>>;

Sliced sliced_costs(const Volume &cost, const std::vector<std::vector<float>> &curve)
{
    Sliced a(cost.size());
    for (size_t p = 0; p < cost.size(); p++)
        for (size_t d = 0; d < cost[p].size(); d++) {
            const int c = std::isfinite(curve[p][d]) ? (int)(MATCH_SCALE * curve[p][d] + 0.5f)
                                                     : MATCH_NO_MATCH;
            a[p].push_back(c + (cost[p][d] >= 0 ? (cost[p][d] * MATCH_OWN_Q6) >> 6
                                                : MATCH_OWN_OUTSIDE));
        }
    return a;
}

bool edge_between(const std::vector<int> &I, size_t p, size_t q)
{
    for (int k = 0; k < 3; k++)
        if (std::abs(std::clamp(I[3 * p + k], 0, 255) - std::clamp(I[3 * q + k], 0, 255)) >=
            MATCH_EDGE)
            return true;
    return false;
}

// One path through pixels `at` (in order): each one's costs from the one
// before, added to `sum` where `counts` says so.
void path_along(const Sliced &a, const std::vector<int> &I, const std::vector<size_t> &at,
                const std::vector<bool> &counts, Sliced *sum)
{
    std::vector<int> prev;
    for (size_t i = 0; i < at.size(); i++) {
        const std::vector<int> &here = a[at[i]];
        const int D = (int)here.size();
        std::vector<int> l(D);
        if (i == 0)
            l = here;
        else {
            const bool e = edge_between(I, at[i], at[i - 1]);
            const int p1 = e ? MATCH_P1 / MATCH_EDGE_DIVISOR : MATCH_P1;
            const int p2 = e ? MATCH_P2 / MATCH_EDGE_DIVISOR : MATCH_P2;
            const int lowest = *std::min_element(prev.begin(), prev.end());
            for (int d = 0; d < D; d++) {
                int m = std::min(prev[d], lowest + p2);
                if (d > 0)
                    m = std::min(m, prev[d - 1] + p1);
                if (d + 1 < D)
                    m = std::min(m, prev[d + 1] + p1);
                l[d] = here[d] + m - lowest;
            }
        }
        if (counts[i])
            for (int d = 0; d < D; d++)
                (*sum)[at[i]][d] += l[d];
        prev = l;
    }
}

// The four paths' sum: rows along +x and -x; columns along +y and -y within
// each strip of MATCH_STRIP_ROWS rows, started MATCH_STRIP_OVERLAP rows
// beyond it (or at the image's side).
Sliced path_sums(const Sliced &a, const std::vector<int> &I, int width, int height)
{
    Sliced sum(a.size(), std::vector<int>(a.empty() ? 0 : a[0].size(), 0));
    for (int y = 0; y < height; y++) {
        std::vector<size_t> at;
        for (int x = 0; x < width; x++)
            at.push_back((size_t)y * width + x);
        const std::vector<bool> all(at.size(), true);
        path_along(a, I, at, all, &sum);
        std::reverse(at.begin(), at.end());
        path_along(a, I, at, all, &sum);
    }
    for (int y0 = 0; y0 < height; y0 += MATCH_STRIP_ROWS) {
        const int y1 = std::min(height, y0 + MATCH_STRIP_ROWS);
        const int r0 = std::max(0, y0 - MATCH_STRIP_OVERLAP);
        const int r1 = std::min(height, y1 + MATCH_STRIP_OVERLAP);
        for (int x = 0; x < width; x++) {
            std::vector<size_t> at;
            std::vector<bool> counts;
            for (int y = r0; y < y1; y++) {
                at.push_back((size_t)y * width + x);
                counts.push_back(y >= y0);
            }
            path_along(a, I, at, counts, &sum);
            at.clear();
            counts.clear();
            for (int y = r1 - 1; y >= y0; y--) {
                at.push_back((size_t)y * width + x);
                counts.push_back(y < y1);
            }
            path_along(a, I, at, counts, &sum);
        }
    }
    return sum;
}

struct ViewResult {
    std::vector<float> disp, distinct;
    std::vector<int> whole;  // the winner before the sub-pixel step
};

// The first lowest in the order of `order` (ascending or descending d).
ViewResult winner_take_all(const Sliced &sums, int first, int last, bool descending)
{
    ViewResult r;
    for (size_t p = 0; p < sums.size(); p++) {
        const int D = last - first + 1;
        const std::vector<int> &total = sums[p];
        int b = descending ? D - 1 : 0;
        for (int i = 1; i < D; i++) {
            const int d = descending ? D - 1 - i : i;
            if (total[d] < total[b])
                b = d;
        }
        float offset = 0.0f;
        if (b > 0 && b < D - 1) {
            const float below = (float)total[b - 1], best = (float)total[b],
                        above = (float)total[b + 1];
            const float slope = std::max(below - best, above - best);
            if (slope > 0.0f)
                offset = (below - above) / (2.0f * slope);
        }
        r.disp.push_back(std::clamp((float)(first + b) + offset, (float)first, (float)last));
        r.whole.push_back(first + b);
        float second = kInf;
        for (int d = 0; d < D; d++)
            if (std::abs(d - b) >= 2)
                second = std::min(second, (float)total[d]);
        const float best = (float)total[b];
        r.distinct.push_back(!std::isfinite(second) ? 1.0f
                             : second > 0.0f        ? (second - best) / second
                                                    : 0.0f);
    }
    return r;
}

// The colour-weighted median: every pixel of the cut 5x5 window weighed by
// its largest channel difference to the centre, the smallest value whose
// weight and that of all lower values reach half the window's.
std::vector<float> weighted_median(const std::vector<float> &in, const std::vector<int> &I,
                                   int width, int height)
{
    std::vector<float> out(in.size());
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const size_t p = (size_t)y * width + x;
            std::vector<std::pair<float, long>> votes;
            long total = 0;
            for (int j = std::max(0, y - 2); j <= std::min(height - 1, y + 2); j++)
                for (int i = std::max(0, x - 2); i <= std::min(width - 1, x + 2); i++) {
                    const size_t q = (size_t)j * width + i;
                    int c = 0;
                    for (int k = 0; k < 3; k++)
                        c = std::max(c, std::abs(std::clamp(I[3 * q + k], 0, 255) -
                                                 std::clamp(I[3 * p + k], 0, 255)));
                    const long w = std::lround(1024.0 * std::exp(-c / 20.0));
                    votes.push_back({in[q], w});
                    total += w;
                }
            float best = kInf;
            for (const auto &[v, w] : votes) {
                long below = 0;
                for (const auto &[u, x2] : votes)
                    below += u <= v ? x2 : 0;
                if (2 * below >= total)
                    best = std::min(best, v);
            }
            out[p] = best;
        }
    return out;
}

// The left border's rows: the first reliable pixel and the run after it,
// the least-squares line through them about the run's middle.
std::vector<float> left_border(const std::vector<float> &in, const std::vector<uint8_t> &reliable,
                               int width, int height)
{
    std::vector<float> out = in;
    for (int y = 0; y < height; y++) {
        const size_t row = (size_t)y * width;
        int x0 = 0;
        while (x0 < width && !reliable[row + x0])
            x0++;
        const int run = std::max(MATCH_BORDER_RUN, x0 / 2);
        if (x0 == 0 || x0 + run >= width)
            continue;
        bool whole = true;
        double sxy = 0.0, sxx = 0.0;
        for (int x = x0; x <= x0 + run; x++) {
            whole = whole && reliable[row + x];
            const double dx = (x - x0) - 0.5 * run;
            sxy += dx * in[row + x];
            sxx += dx * dx;
        }
        const float rise = (float)std::min(-sxy / sxx, (double)MATCH_BORDER_RISE);
        if (!whole || rise <= 0.0f)
            continue;
        for (int x = 0; x < x0; x++)
            out[row + x] = in[row + x0] + rise * (float)(x0 - x);
    }
    return out;
}

struct Reference {
    std::vector<float> disp;
    std::vector<int> rounded, confidence, unchecked;
};

Reference reference(const std::vector<int> &I1, const std::vector<int> &I2, int width, int height,
                    int min_d, int max_d, int spatial, int range, int median_passes = 2)
{
    const int lo = std::min(min_d, max_d), hi = std::max(min_d, max_d);
    const int first = std::max(lo, -(width - 1)), last = std::min(hi, width - 1);
    const Volume cost1 = cost_volume(I1, I2, width, height, first, last);
    // Image 2's pixel (x, y) at d meets image 1's (x + d, y): the same cost.
    Volume cost2(cost1.size(), std::vector<int>(last - first + 1, -1));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int d = first; d <= last; d++)
                if (x + d >= 0 && x + d < width)
                    cost2[(size_t)y * width + x][d - first] =
                        cost1[(size_t)y * width + x + d][d - first];
    // Each view aggregated in a grid of its own colours.
    const Sliced sum1 = path_sums(
        sliced_costs(cost1, aggregate(I1, width, height, spatial, range, cost1)), I1, width,
        height);
    const Sliced sum2 = path_sums(
        sliced_costs(cost2, aggregate(I2, width, height, spatial, range, cost2)), I2, width,
        height);
    const ViewResult v1 = winner_take_all(sum1, first, last, false);
    // Image 2's view runs over the negated disparities: its first lowest is
    // the largest d. Its disparities are whole: they serve the check alone.
    const ViewResult v2 = winner_take_all(sum2, first, last, true);
    std::vector<float> disp2(v2.whole.begin(), v2.whole.end());

    Reference r;
    for (float d : v1.disp)
        r.unchecked.push_back((int)(d >= 0 ? std::trunc(d + 0.5f) : std::trunc(d - 0.5f)));
    std::vector<uint8_t> reliable(cost1.size());
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const size_t p = (size_t)y * width + x;
            const long x2 = x - std::lround(v1.disp[p]);
            reliable[p] = x2 >= 0 && x2 < width &&
                          std::fabs(v1.disp[p] - disp2[(size_t)y * width + x2]) <= 1.0f;
        }
    std::vector<float> filled = v1.disp;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const size_t p = (size_t)y * width + x;
            if (reliable[p])
                continue;
            float best = kInf;
            bool any = false;
            for (int i = x - 1; i >= 0; i--)
                if (reliable[(size_t)y * width + i]) {
                    best = std::min(best, v1.disp[(size_t)y * width + i]);
                    any = true;
                    break;
                }
            for (int i = x + 1; i < width; i++)
                if (reliable[(size_t)y * width + i]) {
                    best = std::min(best, v1.disp[(size_t)y * width + i]);
                    any = true;
                    break;
                }
            if (any)
                filled[p] = best;
        }
    filled = left_border(filled, reliable, width, height);
    std::vector<float> median = weighted_median(filled, I1, width, height);
    if (median_passes == 2)
        median = weighted_median(median, I1, width, height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const float d = std::clamp(median[(size_t)y * width + x], (float)lo, (float)hi);
            r.disp.push_back(d);
            r.rounded.push_back(
                std::clamp((int)(d >= 0 ? std::trunc(d + 0.5f) : std::trunc(d - 0.5f)), lo, hi));
            const size_t p = (size_t)y * width + x;
            r.confidence.push_back(reliable[p] ? (int)std::lround(255.0f * v1.distinct[p]) : 0);
        }
    image_normalize(r.unchecked.data(), r.unchecked.data(), width * height, min_d, max_d);
    return r;
}

// ---- fixtures ----

struct Case {
    int width, height, min_d, max_d, spatial, range;
};

const Case kCases[] = {
    {30, 20, 0, 6, 4, 32},     // one block
    {37, 23, -3, 20, 5, 64},   // two blocks, negative disparities
    {24, 16, 2, 40, 3, 16},    // disparities beyond the image are not searched
    {20, 12, 9, 1, 4, 32},     // reversed range
    {45, 9, -12, -2, 2, 128},  // all negative: image 2 is image 1 moved right
    {1, 1, 0, 3, 1, 32},       // one pixel
    {14, 300, 1, 7, 4, 32},    // five strips of rows, the last one short
    {23, 210, -2, 17, 45, 64}, // cells taller than the costs kept: made again
};

// Smooth colour with noise; image 2 is image 1 moved left by a disparity that
// steps from 2 to 5 halfway across (mirrored for a negative range).
void make_pair(const Case &c, unsigned seed, std::vector<int> *I1, std::vector<int> *I2)
{
    const int sign = std::max(c.min_d, c.max_d) <= 0 ? -1 : 1;
    const StereoPair p = stereo_step_pair(c.width, c.height, 2, 5, 0, 4, seed);
    *I1 = p.left;
    *I2 = p.right;
    if (sign < 0) {  // mirror both and swap: disparities change sign
        auto mirror = [&](const std::vector<int> &I) {
            std::vector<int> m(I.size());
            for (int y = 0; y < c.height; y++)
                for (int x = 0; x < c.width; x++)
                    for (int k = 0; k < 3; k++)
                        m[3 * ((size_t)y * c.width + x) + k] =
                            I[3 * ((size_t)y * c.width + c.width - 1 - x) + k];
            return m;
        };
        *I1 = mirror(p.right);
        *I2 = mirror(p.left);
    }
    TestRng rng(seed);
    for (int &v : *I1)
        v = std::clamp(v + rng.uniform(-3, 3), 0, 255);
}

const DiagnosticMap *map_named(const CollectingSink &sink, const std::string &name)
{
    for (const DiagnosticMap &m : sink.maps)
        if (m.name == name)
            return &m;
    return nullptr;
}

TEST(MatchReference, EveryStageAgreesWithTheDenseFormulation)
{
    for (const int passes : {2, 1})
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " d " << c.min_d << ".."
                                        << c.max_d << " rates " << c.spatial << "/" << c.range
                                        << ", the median " << passes << " times");
        std::vector<int> I1, I2;
        make_pair(c, 7, &I1, &I2);
        const Reference ref =
            reference(I1, I2, c.width, c.height, c.min_d, c.max_d, c.spatial, c.range, passes);
        const size_t n = (size_t)c.width * c.height;
        std::vector<int> disp(n);
        std::vector<float> disp_float(n);
        int nbr_verts = 0;
        CollectingSink sink;
        match_compute_disparity_map(c.width, c.height, I1.data(), I2.data(), c.min_d, c.max_d,
                                    c.spatial, c.range, 101, passes, 1, nullptr, disp.data(),
                                    disp_float.data(), &nbr_verts, sink.get());
        EXPECT_EQ(disp_float, ref.disp);
        EXPECT_EQ(disp, ref.rounded);
        const DiagnosticMap *conf = map_named(sink, "duh_conf.tiff");
        const DiagnosticMap *unchecked = map_named(sink, "duh_disp.tiff");
        ASSERT_NE(conf, nullptr);
        ASSERT_NE(unchecked, nullptr);
        EXPECT_EQ(conf->values, ref.confidence);
        EXPECT_EQ(unchecked->values, ref.unchecked);
        EXPECT_GT(nbr_verts, 0);
    }
}

// A range that no pixel can meet in the other image (all of it beyond the
// image's width): nothing is matched, every pixel takes the middle of the
// range, and nothing counts as reliable.
TEST(MatchReference, ARangeBeyondTheImageGivesTheMiddleUnconfidently)
{
    const Case c = {10, 6, 12, 21, 4, 32};
    std::vector<int> I1, I2;
    make_pair(c, 5, &I1, &I2);
    const size_t n = (size_t)c.width * c.height;
    std::vector<int> disp(n);
    std::vector<float> disp_float(n);
    int nbr_verts = 0;
    CollectingSink sink;
    match_compute_disparity_map(c.width, c.height, I1.data(), I2.data(), c.min_d, c.max_d,
                                c.spatial, c.range, 101, 2, 1, nullptr, disp.data(), disp_float.data(),
                                &nbr_verts, sink.get());
    // The searched range is cut to 12 .. 9, whose middle is 10.5: within
    // the range asked for, 12.
    EXPECT_EQ(disp_float, std::vector<float>(n, 12.0f));
    EXPECT_EQ(disp, std::vector<int>(n, 12));
    const DiagnosticMap *conf = map_named(sink, "duh_conf.tiff");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->values, std::vector<int>(n, 0));
}

TEST(MatchReference, CensusIsTheSevenBySevenComparisonWithTheBorderRepeated)
{
    // Narrow, one run of pixels away from the sides, several runs and a rest.
    for (int width : {13, 38, 45, 107}) {
        SCOPED_TRACE(width);
        const Case c = {width, 8, 0, 3, 4, 32};
        std::vector<int> I1, I2;
        make_pair(c, 3, &I1, &I2);
        std::vector<uint64_t> census((size_t)width * 8);
        match_census(I1.data(), width, 8, census.data());
        EXPECT_EQ(census, census_of(I1, width, 8));
    }
}

// The block costs, eight or sixteen at a time where the processor allows,
// against the two terms pixel by pixel: blocks inside the image, across
// either side (and both, in an image narrower than a block), negative, and
// last blocks shorter than MATCH_BLOCK at each of those places.
TEST(MatchReference, BlockCostsAreTheTwoTermsOfEveryMatch)
{
    match_tables tables;
    match_cost_tables(&tables);
    // The wide kernels read the colour term only up to where it stops changing.
    ASSERT_GT(tables.colour_flat_from, 0);
    EXPECT_NE(tables.colour[tables.colour_flat_from - 1], tables.colour[765]);
    for (int s = tables.colour_flat_from; s <= 765; s++)
        ASSERT_EQ(tables.colour[s], tables.colour[765]) << s;
    for (int s = 0; s <= 765; s++)
        ASSERT_EQ(tables.colour_ints[s], tables.colour[s]) << s;
    for (int h = 49; h < 64; h++)
        ASSERT_EQ(tables.census[h], 0) << h;

    const struct {
        int width, height;
        std::vector<std::array<int, 2>> blocks;  // d0, count
    } images_cases[] = {
        {53, 3, {{0, 16}, {5, 16}, {30, 16}, {45, 16}, {-20, 16}, {-60, 16}, {3, 7}, {50, 3},
                 {-10, 5}, {-52, 13}, {20, 15}, {-3, 1}, {37, 16}, {38, 9}}},
        {11, 2, {{0, 16}, {-5, 16}, {-3, 9}, {4, 16}, {-14, 16}, {8, 2}}},
    };
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 16;
    };
    // Runs of low bits meet at every distance 0..48; random words mostly near 24.
    auto word = [&next] {
        return next() % 2 ? next() & 0xffffffffffffULL : (1ULL << (next() % 49)) - 1;
    };
    for (const auto &ic : images_cases) {
        const int width = ic.width, height = ic.height;
        const size_t n = (size_t)width * height;
        std::vector<uint64_t> census1(n), census2(n);
        std::vector<uint8_t> rgb1(3 * n), rgb2(3 * n);
        for (size_t p = 0; p < n; p++) {
            census1[p] = word();
            census2[p] = word();
        }
        // Colours far apart and near: the colour term's whole table is met.
        for (size_t i = 0; i < 3 * n; i++) {
            rgb1[i] = (uint8_t)next();
            rgb2[i] = next() % 3 ? (uint8_t)next() : (uint8_t)(rgb1[i] + next() % 9);
        }
        match_images images = {width,       height,      census1.data(), census2.data(),
                               rgb1.data(), rgb2.data(), &tables,        MATCH_PLAIN};
        // Each kernel the processor has (the others fall back to the
        // narrower ones), a block alone and among others (a pitch of three
        // blocks, the bytes between untouched).
        const size_t pitch_of[2] = {MATCH_BLOCK, 3 * MATCH_BLOCK};
        for (const match_kernel kernel : {MATCH_PLAIN, MATCH_AVX2, MATCH_AVX512})
        for (const size_t pitch : pitch_of) {
            std::vector<uint8_t> cost(n * pitch);
            for (const auto &b : ic.blocks) {
                const int d0 = b[0], count = b[1];
                SCOPED_TRACE(testing::Message() << "width " << width << " kernel " << kernel
                                                << " d0 " << d0 << " count " << count
                                                << " pitch " << pitch);
                images.widest = kernel;
                std::fill(cost.begin(), cost.end(), (uint8_t)77);
                match_block_cost(&images, d0, count, cost.data(), pitch);
                for (int y = 0; y < height; y++)
                    for (int x = 0; x < width; x++)
                        for (int k = 0; k < MATCH_BLOCK; k++) {
                            const size_t p = (size_t)y * width + x;
                            const int x2 = x - d0 - k;
                            int expected = MATCH_NO_COST;
                            if (k < count && x2 >= 0 && x2 < width) {
                                const size_t q = (size_t)y * width + x2;
                                const int h = __builtin_popcountll(census1[p] ^ census2[q]);
                                int sum = 0;
                                for (int c = 0; c < 3; c++)
                                    sum += std::abs(rgb1[3 * p + c] - rgb2[3 * q + c]);
                                expected = tables.census[h] + tables.colour[sum];
                            }
                            ASSERT_EQ(cost[p * pitch + k], expected)
                                << "x " << x << " y " << y << " k " << k;
                            for (size_t e = MATCH_BLOCK; e < pitch; e++)
                                ASSERT_EQ(cost[p * pitch + e], 77) << "x " << x << " y " << y;
                        }
            }
        }
    }
}

// Quotients into the curves against the rounding written out: eighths half
// up, exact halves, large values, and no match (infinity) among them, for a
// row of one register's width to several.
TEST(MatchReference, CurvesRoundEachQuotientHalfUp)
{
    TestRng rng(5);
    for (const int stride : {MATCH_BLOCK, 48}) {
        const int nbr_verts = 5;
        std::vector<float> table((size_t)nbr_verts * stride);
        for (size_t i = 0; i < table.size(); i++) {
            switch (rng.uniform(0, 4)) {
            case 0: table[i] = kInf; break;
            case 1: table[i] = (float)rng.uniform(0, 4000) / 16.0f; break;  // halves of an eighth
            case 2: table[i] = (float)rng.uniform(0, 254); break;
            default: table[i] = (float)rng.uniform(0, 1 << 20) / 4096.0f; break;
            }
        }
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        std::vector<int16_t> curves(table.size(), 77);
        match_curves(table.data(), nbr_verts, stride, curves.data());
        for (size_t e = 0; e < table.size(); e++) {
            const float q = table[e];
            const int expected = q == kInf ? MATCH_NO_MATCH : (int)std::floor(8.0 * q + 0.5);
            ASSERT_EQ(curves[e], expected) << "entry " << e;
        }
    }
}

// The four paths alone against the plain recurrences, on random sliced
// costs and colours (edges both ways): ranges short of a register, one
// register, several and a short last one; a single column; a strip whose
// wanted rows lie inside it, at either end or fill it.
TEST(MatchReference, PathsAreThePlainRecurrences)
{
    const struct {
        int width, rows, out_first, out_rows, count;
    } strips[] = {{9, 7, 0, 7, 5},   {6, 12, 3, 5, 16},  {1, 9, 4, 2, 40},
                  {11, 5, 0, 3, 33}, {7, 10, 6, 4, 17},  {5, 4, 0, 4, 1}};
    TestRng rng(11);
    for (const auto &c : strips) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.rows << " rows " << c.out_first
                                        << "+" << c.out_rows << " count " << c.count);
        const int stride = (c.count + MATCH_BLOCK - 1) / MATCH_BLOCK * MATCH_BLOCK;
        const size_t n = (size_t)c.width * c.rows;
        Sliced a(n);
        std::vector<int16_t> sliced(n * stride, 0);
        for (size_t p = 0; p < n; p++)
            for (int d = 0; d < c.count; d++) {
                // Now and then the largest a sliced cost can be.
                const int v = rng.uniform(0, 9) == 0 ? MATCH_NO_MATCH + 609
                                                      : rng.uniform(0, MATCH_NO_MATCH);
                a[p].push_back(v);
                sliced[p * stride + d] = (int16_t)v;
            }
        std::vector<int> I(3 * n);
        std::vector<uint8_t> rgb(3 * n);
        for (size_t i = 0; i < 3 * n; i++) {
            I[i] = rng.uniform(0, 1) ? rng.uniform(100, 110) : rng.uniform(0, 255);
            rgb[i] = (uint8_t)I[i];
        }
        // The reference: rows along x, then columns down and up from the strip's ends.
        Sliced sum(n, std::vector<int>(c.count, 0));
        for (int y = c.out_first; y < c.out_first + c.out_rows; y++) {
            std::vector<size_t> at;
            for (int x = 0; x < c.width; x++)
                at.push_back((size_t)y * c.width + x);
            const std::vector<bool> all(at.size(), true);
            path_along(a, I, at, all, &sum);
            std::reverse(at.begin(), at.end());
            path_along(a, I, at, all, &sum);
        }
        for (int x = 0; x < c.width; x++) {
            std::vector<size_t> at;
            std::vector<bool> counts;
            for (int y = 0; y < c.rows; y++) {
                at.push_back((size_t)y * c.width + x);
                counts.push_back(y >= c.out_first && y < c.out_first + c.out_rows);
            }
            path_along(a, I, at, counts, &sum);
            std::reverse(at.begin(), at.end());
            std::reverse(counts.begin(), counts.end());
            path_along(a, I, at, counts, &sum);
        }
        const size_t slot = (size_t)stride + 2 * MATCH_BLOCK;
        std::vector<int16_t> work((2 * (size_t)c.width + 1) * slot + 2 * (size_t)c.width +
                                  ((size_t)c.width + 1) * stride);
        std::vector<int16_t> out((size_t)c.out_rows * c.width * stride);
        // No winners asked for: the sums alone.
        const match_strip strip = {sliced.data(), rgb.data(), c.width, c.rows, c.out_first,
                                   c.out_rows,    c.count,    stride,  0,      nullptr,
                                   nullptr,       0,          0};
        match_paths(&strip, work.data(), out.data());
        for (int y = c.out_first; y < c.out_first + c.out_rows; y++)
            for (int x = 0; x < c.width; x++)
                for (int d = 0; d < c.count; d++) {
                    const size_t p = (size_t)y * c.width + x;
                    ASSERT_EQ(out[((size_t)(y - c.out_first) * c.width + x) * stride + d],
                              sum[p][d])
                        << "x " << x << " y " << y << " d " << d;
                }
        // Asked for the winners too: each row's, as its sums give them.
        const size_t wanted = (size_t)c.out_rows * c.width;
        std::vector<match_wta> wta(wanted), expected(wanted);
        std::vector<float> second(wanted, -1.0f), expected_second(wanted, -2.0f);
        match_sum_wta(out.data(), wanted, c.count, stride, -3, expected.data(),
                      expected_second.data());
        std::vector<int16_t> again(out.size());
        match_strip with = strip;
        with.first = -3;
        with.wta = wta.data();
        with.second = second.data();
        match_paths(&with, work.data(), again.data());
        EXPECT_EQ(second, expected_second);
        for (size_t p = 0; p < wanted; p++) {
            ASSERT_EQ(wta[p].best_d, expected[p].best_d) << p;
            ASSERT_EQ(wta[p].best, expected[p].best) << p;
            ASSERT_EQ(wta[p].below, expected[p].below) << p;
            ASSERT_EQ(wta[p].above, expected[p].above) << p;
        }
        // The same rows in a ring two rows longer, starting anywhere: the
        // same sums.
        const int ring = c.rows + 2;
        for (int ring_first = 0; ring_first < ring; ring_first += 3) {
            std::vector<int16_t> ringed((size_t)ring * c.width * stride, 777);
            for (int r = 0; r < c.rows; r++)
                std::copy(sliced.begin() + (size_t)r * c.width * stride,
                          sliced.begin() + (size_t)(r + 1) * c.width * stride,
                          ringed.begin() + (size_t)((ring_first + r) % ring) * c.width * stride);
            match_strip in_ring = strip;
            in_ring.sliced = ringed.data();
            in_ring.ring = ring;
            in_ring.ring_first = ring_first;
            std::vector<int16_t> from_ring(out.size());
            match_paths(&in_ring, work.data(), from_ring.data());
            EXPECT_EQ(from_ring, out) << "ring from " << ring_first;
        }
    }
}

// The colour-weighted median alone: ties of values and of cumulative weight
// exactly half, windows cut at the sides and corners, one row, one pixel.
TEST(MatchReference, WeightedMedianTakesTheSmallestValueReachingHalf)
{
    // Two colours: a centre's own colour weighs 1024, the other
    // exp(-100/20); or colours anywhere, every weight.
    const struct {
        int width, height, values, seed;
        bool anywhere;
    } maps[] = {{9, 7, 3, 1, false}, {6, 6, 2, 2, false}, {13, 1, 4, 3, false},
                {1, 1, 5, 4, false}, {8, 5, 40, 5, false},
                // whole chunks of sixteen, and one short after them
                {20, 6, 30, 6, false}, {41, 9, 6, 7, false}, {40, 8, 12, 8, true},
                {37, 7, 1000, 9, true}};
    for (const auto &m : maps) {
        SCOPED_TRACE(testing::Message() << m.width << " x " << m.height);
        TestRng rng(m.seed);
        const size_t n = (size_t)m.width * m.height;
        std::vector<float> in(n), out(n, -1.0f);
        std::vector<int> I(3 * n);
        std::vector<uint8_t> rgb(3 * n);
        for (size_t p = 0; p < n; p++) {
            // Few distinct values: many ties.
            in[p] = 0.5f * rng.uniform(0, m.values - 1);
            const int c = rng.uniform(0, 1) ? 100 : 200;
            for (int k = 0; k < 3; k++) {
                I[3 * p + k] = m.anywhere ? rng.uniform(0, 255)
                                          : c + (k == 0 ? rng.uniform(0, 3) : 0);
                rgb[3 * p + k] = (uint8_t)I[3 * p + k];
            }
        }
        match_weighted_median(m.width, m.height, in.data(), rgb.data(), 0, m.height, out.data());
        EXPECT_EQ(out, weighted_median(in, I, m.width, m.height));
        // In bands of rows, as threads take them: the same, the window still
        // cut at the image's border alone.
        std::vector<float> banded(n, -1.0f);
        for (int y0 = 0; y0 < m.height; y0 += 3)
            match_weighted_median(m.width, m.height, in.data(), rgb.data(), y0, y0 + 3,
                                  banded.data());
        EXPECT_EQ(banded, out);
    }
    // A window whose lower values weigh exactly half: the lower one wins.
    // One row of four, 0 0 1 1 in one colour: the middle two pixels' windows
    // are the whole row, two votes each way; the last one's is cut to 0 1 1.
    const std::vector<float> in = {0.0f, 0.0f, 1.0f, 1.0f};
    const std::vector<uint8_t> grey(12, 50);
    std::vector<float> out(4);
    match_weighted_median(4, 1, in.data(), grey.data(), 0, 1, out.data());
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f}));
    // The same in a whole window (the chunked way): 5 x 5, the centre and a
    // corner in one colour, the rest so far off that they weigh nothing. The
    // corner's 0 and the centre's 1 weigh half each: 0 wins.
    {
        std::vector<float> window(25, 0.5f);
        std::vector<uint8_t> colours(75, 250);
        for (const int p : {0, 12})
            for (int k = 0; k < 3; k++)
                colours[3 * p + k] = 50;
        window[0] = 0.0f;
        window[12] = 1.0f;
        std::vector<float> result(25);
        match_weighted_median(5, 5, window.data(), colours.data(), 0, 5, result.data());
        EXPECT_EQ(result[12], 0.0f);
    }
    // A different colour in the lower half: it weighs less, the upper wins
    // where the centre has the upper half's colour.
    std::vector<uint8_t> rgb(12, 50);
    for (int k = 0; k < 6; k++)
        rgb[k] = 150;
    match_weighted_median(4, 1, in.data(), rgb.data(), 0, 1, out.data());
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}));
}

// Rows of a map as match_left_right leaves them: unreliable pixels on the
// left (their disparity the first reliable one's), then a surface.
TEST(MatchReference, LeftBorderFollowsARisingSurface)
{
    const struct {
        const char *what;
        int x0;           // first reliable column (width: none)
        double slope;     // disparity change per pixel to the right
        int hole;         // an unreliable column in the run (-1: none)
        float noise;      // sub-pixel noise on the reliable pixels
        bool follows;     // whether the border pixels change
    } rows[] = {
        {"rising towards the left", 9, -0.25, -1, 0.0f, true},
        {"steeper than the cap", 9, -1.5, -1, 0.0f, true},
        {"noisy, still rising", 7, -0.3, -1, 0.1f, true},
        {"a wide border: a longer run", 40, -0.2, -1, 0.0f, true},
        {"receding towards the left", 9, 0.25, -1, 0.0f, false},
        {"flat", 9, 0.0, -1, 0.0f, false},
        {"a hole in the run", 9, -0.25, 15, 0.0f, false},
        {"a hole past the run", 9, -0.25, 30, 0.0f, true},
        {"reliable from the first column", 0, -0.25, -1, 0.0f, false},
        {"the run past the row's end", 50, -0.25, -1, 0.0f, false},
        {"no reliable pixel", 64, -0.25, -1, 0.0f, false},
    };
    const int width = 64, height = (int)(sizeof rows / sizeof rows[0]);
    std::vector<float> in((size_t)width * height);
    std::vector<uint8_t> reliable(in.size());
    TestRng rng(3);
    for (int y = 0; y < height; y++) {
        const auto &r = rows[y];
        const size_t row = (size_t)y * width;
        for (int x = 0; x < width; x++) {
            reliable[row + x] = x >= r.x0 && x != r.hole;
            const float noise = r.noise * (rng.uniform(0, 200) - 100) / 100.0f;
            in[row + x] = (float)(30.0 + r.slope * (x - r.x0)) + noise;
        }
        // The fill's flat value left of the first reliable pixel.
        if (r.x0 < width)
            for (int x = 0; x < r.x0; x++)
                in[row + x] = in[row + r.x0];
    }
    std::vector<float> out = in;
    match_left_border(width, height, reliable.data(), out.data());
    const std::vector<float> want = left_border(in, reliable, width, height);
    for (int y = 0; y < height; y++) {
        const auto &r = rows[y];
        SCOPED_TRACE(r.what);
        const size_t row = (size_t)y * width;
        for (int x = 0; x < width; x++)
            EXPECT_NEAR(out[row + x], want[row + x], 1e-4f) << "x " << x;
        // Beside the reference: the pixels right of the border never
        // change, and those left of it rise as the surface does.
        for (int x = std::min(r.x0, width); x < width; x++)
            EXPECT_EQ(out[row + x], in[row + x]);
        if (r.follows) {
            const double rise = std::min(-r.slope, (double)MATCH_BORDER_RISE);
            EXPECT_NEAR(out[row], in[row + r.x0] + rise * r.x0, r.noise > 0 ? 1.0 : 1e-3);
        } else {
            for (int x = 0; x < std::min(r.x0, width); x++)
                EXPECT_EQ(out[row + x], in[row + x]);
        }
    }
}

// Blurred noise that image 2 shows 7 pixels further left: every pixel, the
// strip at the left border that image 2 does not see included (filled from
// its right), gets 7.
TEST(MatchShiftedNoise, IsMatchedExactly)
{
    const int width = 90, height = 40, shift = 7, wide = width + shift;
    TestRng rng(5);
    std::vector<int> noise((size_t)wide * height * 3), blurred(noise.size());
    for (int &v : noise)
        v = rng.uniform(0, 255);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < wide; x++)
            for (int k = 0; k < 3; k++) {
                int s = 0, m = 0;
                for (int j = std::max(0, y - 1); j <= std::min(height - 1, y + 1); j++)
                    for (int i = std::max(0, x - 1); i <= std::min(wide - 1, x + 1); i++, m++)
                        s += noise[3 * ((size_t)j * wide + i) + k];
                blurred[3 * ((size_t)y * wide + x) + k] = s / m;
            }
    std::vector<int> I1((size_t)width * height * 3), I2(I1.size());
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int k = 0; k < 3; k++) {
                I1[3 * ((size_t)y * width + x) + k] = blurred[3 * ((size_t)y * wide + x) + k];
                I2[3 * ((size_t)y * width + x) + k] = blurred[3 * ((size_t)y * wide + x + shift) + k];
            }
    vorex_settings s;
    vorex_default_settings(&s);
    s.min_d1 = 0;
    s.max_d1 = 20;
    s.data_term = VOREX_DATA_COST;
    vorex_result result;
    vorex_failure failure;
    vorex_compute(&s, width, height, I1.data(), I2.data(), nullptr, &result, &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    // The weighted median keeps more of each pixel's own sub-pixel step
    // than the plain one did: a few pixels stray further than most.
    double off = 0.0;
    for (int p = 0; p < width * height; p++) {
        EXPECT_EQ(result.disp_arr[p], shift) << "pixel " << p % width << ", " << p / width;
        EXPECT_NEAR(result.disp_float_arr[p], shift, 0.2) << "pixel " << p;
        off += std::fabs(result.disp_float_arr[p] - shift);
    }
    EXPECT_LT(off / (width * height), 0.02);
    vorex_free_result(&result);
}

// A plane of smooth texture facing the cameras at a disparity between whole
// ones: image 2 shows at x what image 1 shows at x + d, linearly
// interpolated.
static StereoPair fractional_plane(int width, int height, double d, int cell, unsigned seed)
{
    const int margin = (int)d + 2, wide = width + margin;
    const std::vector<int> tex = smooth_texture(wide, height, cell, seed);
    StereoPair p{width, height, std::vector<int>((size_t)width * height * 3), {}};
    p.right = p.left;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int k = 0; k < 3; k++) {
                auto t = [&](int u) { return tex[3 * ((size_t)y * wide + u) + k]; };
                const double at = x + d;
                const int i = (int)at;
                const double f = at - i;
                p.left[3 * ((size_t)y * width + x) + k] = t(x);
                p.right[3 * ((size_t)y * width + x) + k] =
                    (int)std::lround((1 - f) * t(i) + f * t(i + 1));
            }
    return p;
}

// Planes at whole disparities and between them, in several textures: each
// pixel that image 2 sees comes back near its disparity (halfway between
// two, some pixels take the other side), and on average within a small part
// of one. Depth users read the sub-pixel disparities; a parabola's fit
// left planes between whole disparities 0.08 to 0.16 off on average.
TEST(MatchSubPixel, APlaneComesBackAtItsDisparity)
{
    const struct {
        double d;
        int cell;
        unsigned seed;
        double most, mean;
    } planes[] = {{12.0, 5, 31, 0.25, 0.03},  {12.25, 5, 31, 0.5, 0.12}, {12.5, 3, 7, 1.0, 0.08},
                  {5.75, 5, 11, 0.5, 0.12},   {20.25, 8, 3, 0.5, 0.12},  {9.5, 4, 19, 0.75, 0.06},
                  {15.125, 6, 23, 0.35, 0.08}};
    for (const auto &c : planes) {
        SCOPED_TRACE(testing::Message() << "disparity " << c.d << " cell " << c.cell);
        const int width = 96, height = 72;
        const StereoPair p = fractional_plane(width, height, c.d, c.cell, c.seed);
        vorex_settings s;
        vorex_default_settings(&s);
        s.min_d1 = 0;
        s.max_d1 = 24;
        s.data_term = VOREX_DATA_COST;
        vorex_result result;
        vorex_failure failure;
        vorex_compute(&s, width, height, p.left.data(), p.right.data(), nullptr, &result,
                      &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        double most = 0.0, sum = 0.0;
        int seen = 0;
        for (int y = 0; y < height; y++)
            for (int x = (int)c.d + 4; x < width; x++) {
                const double off = std::fabs(result.disp_float_arr[(size_t)y * width + x] - c.d);
                most = std::max(most, off);
                sum += off;
                seen++;
            }
        EXPECT_LE(most, c.most);
        EXPECT_LE(sum / seen, c.mean);
        vorex_free_result(&result);
    }
}

TEST(MatchSettings, AnUnknownDataTermIsRefusedByName)
{
    vorex_settings s;
    vorex_default_settings(&s);
    s.max_d1 = 8;
    EXPECT_EQ(s.data_term, VOREX_DATA_COST) << "the argument mode's and Python's default";
    for (int term : {-1, 2}) {
        s.data_term = term;
        vorex_failure failure;
        vorex_check_settings(&s, 40, 30, &failure);
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(std::string(failure.message).rfind("data_term: ", 0), 0u) << failure.message;
    }
}

// ---- whole runs ----

std::vector<int> png_pixels(const std::string &path)
{
    int w = 0, h = 0, *rgb = nullptr;
    read_png_into_rgb_image_arr(path.c_str(), &w, &h, &rgb);
    std::vector<int> v(rgb, rgb + (size_t)w * h * 3);
    free(rgb);
    return v;
}

std::string png_or_bytes(const std::string &path)
{
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
        std::vector<int> v = png_pixels(path);
        return std::string(v.begin(), v.end());
    }
    return read_file(path);
}

TEST(MatchTool, CostTermRunsFromTheCommandLine)
{
    const int width = 96, height = 64, d_far = 4, d_near = 11;
    const StereoPair p = stereo_step_pair(width, height, d_far, d_near, 0, 5, 21);
    ToolDir t;
    t.write_pair(p);
    RunResult r = t.run({"left.png", "right.png", "-o", "m.pfm", "--min-d", "0", "--max-d", "16",
                         "--data-term", "cost"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.find("Patch radius is not recognized"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Matching disparities 0 to 16 ... done."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Disparity map written to m.pfm"), std::string::npos) << r.out;
    EXPECT_TRUE(t.exists("duh_disp.tiff"));
    EXPECT_TRUE(t.exists("duh_conf.tiff"));
    int w = 0, h = 0;
    float *map = nullptr;
    read_pfm_file(t.dir.file("m.pfm").c_str(), &w, &h, &map);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    // Away from the step and the occluded strip, within a pixel of the truth.
    int right = 0, counted = 0;
    for (int y = 0; y < height; y++)
        for (int x = d_near + 2; x < width; x++) {
            if (std::abs(x - width / 2) <= d_near + 2)
                continue;
            const int truth = x < width / 2 ? d_far : d_near;
            counted++;
            right += std::fabs(map[(size_t)y * width + x] - truth) <= 1.0f;
        }
    free(map);
    EXPECT_GE(right, counted * 98 / 100) << right << " of " << counted;
}

// The classic run, and the bounds chosen in the argument mode, are what they
// were: the same files from a parameter file and from the options with the
// same settings. Without the option the argument mode takes the cost term.
TEST(MatchTool, BoundsTermIsTheClassicRun)
{
    const StereoPair p = stereo_step_pair(48, 32, 3, 7, 0, 5, 21);
    ToolDir classic, bounds, cost;
    for (const ToolDir *t : {&classic, &bounds, &cost})
        t->write_pair(p);
    write_file(classic.dir.file("vorex_input.txt"),
               "left.png right.png 0 12 16 16 4 1 300 1000 0 m.png\n");
    RunResult c = classic.run({});
    ASSERT_EQ(c.exit_status, 0) << c.err;
    const std::vector<std::string> args = {"left.png", "right.png", "-o",          "m.png",
                                           "--min-d",  "0",         "--max-d",     "12",
                                           "--hash-size", "1000"};
    std::vector<std::string> with = args;
    with.insert(with.end(), {"--data-term", "bounds"});
    RunResult b = bounds.run(with), d = cost.run(args);
    ASSERT_EQ(b.exit_status, 0) << b.err;
    ASSERT_EQ(d.exit_status, 0) << d.err;
    EXPECT_NE(b.out.find("radius = 4, lambda = 1, max_iterations = 300"), std::string::npos);
    EXPECT_NE(d.out.find("hash_table_size = 1000, data_term = cost, median_passes = 2\n"),
              std::string::npos)
        << d.out;
    for (const char *name : {"m.png", "duh_disp.tiff", "duh_conf.tiff"}) {
        SCOPED_TRACE(name);
        // The argument mode's map carries its range in the file: compare its pixels.
        if (strcmp(name, "m.png") == 0)
            EXPECT_EQ(png_pixels(bounds.dir.file(name)), png_pixels(classic.dir.file(name)));
        else
            EXPECT_EQ(read_file(bounds.dir.file(name)), read_file(classic.dir.file(name)));
        EXPECT_NE(png_or_bytes(cost.dir.file(name)), png_or_bytes(classic.dir.file(name)));
    }
    RunResult bad = bounds.run({"left.png", "right.png", "-o", "x.png", "--min-d", "0", "--max-d",
                                "12", "--data-term", "costs"});
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_NE(bad.err.find("--data-term"), std::string::npos) << bad.err;
    EXPECT_FALSE(bounds.exists("x.png"));
}

// A caller's request to stop is heard by the cost term too: between its
// stages and between blocks of disparities, holding nothing afterwards.
TEST(MatchPipeline, ACancelledRunStopsAndFreesEverything)
{
    const StereoPair p = stereo_step_pair(64, 40, 3, 9, 0, 5, 21);
    vorex_settings s;
    vorex_default_settings(&s);
    s.data_term = VOREX_DATA_COST;
    s.min_d1 = 0;
    s.max_d1 = 40;   // three blocks of disparities
    s.hash_table_size = 1009;
    for (int polls_before : {0, 1, 2, 3}) {
        SCOPED_TRACE(polls_before);
        struct Poll {
            int polls = 0, go_on = 0;
            std::vector<int> steps;
        } poll;
        poll.go_on = polls_before;
        vorex_sink sink = {};
        sink.context = &poll;
        sink.cancelled = [](void *c) { return ((Poll *)c)->polls++ >= ((Poll *)c)->go_on; };
        sink.step = [](void *c, int done, int) { ((Poll *)c)->steps.push_back(done); };
        vorex_result result;
        vorex_failure failure;
        vorex_compute(&s, p.width, p.height, p.left.data(), p.right.data(), &sink, &result,
                      &failure);
        EXPECT_EQ(failure.status, 1);
        EXPECT_STREQ(failure.message, "cancelled: the caller asked the run to stop");
        EXPECT_EQ(result.disp_arr, nullptr);
        EXPECT_EQ(poll.polls, polls_before + 1) << "polled on after the request";
#ifdef __SANITIZE_ADDRESS__
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    }
}

// The work spread over threads, in a context kept from pair to pair whose
// sizes and ranges change: the same bytes as one thread in a fresh context,
// the sink's lines included.
TEST(MatchThreads, AnyCountAndAKeptContextGiveTheSameBytes)
{
    struct Run {
        std::vector<int> disp;
        std::vector<float> disp_float;
        std::string lines;
        std::vector<DiagnosticMap> maps;
    };
    auto run = [](const Case &c, int threads, match_context *context) {
        std::vector<int> I1, I2;
        make_pair(c, 11, &I1, &I2);
        const size_t n = (size_t)c.width * c.height;
        Run r = {std::vector<int>(n), std::vector<float>(n), {}, {}};
        int nbr_verts = 0;
        CollectingSink sink;
        match_compute_disparity_map(c.width, c.height, I1.data(), I2.data(), c.min_d, c.max_d,
                                    c.spatial, c.range, 101, 2, threads, context, r.disp.data(),
                                    r.disp_float.data(), &nbr_verts, sink.get());
        r.lines = sink.lines;
        r.maps = sink.maps;
        return r;
    };
    // Wider than a block and taller than a strip, with one strip short.
    const Case bigger = {70, 290, -4, 37, 6, 32};
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    cases.push_back(bigger);
    match_context *context = nullptr;
    match_context_create(&context);
    for (int threads : {1, 2, 3, 8})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << c.width << " x "
                                            << c.height << ", " << c.min_d << ".." << c.max_d);
            const Run fresh = run(c, 1, nullptr), kept = run(c, threads, context);
            EXPECT_EQ(kept.disp, fresh.disp);
            EXPECT_EQ(memcmp(kept.disp_float.data(), fresh.disp_float.data(),
                             fresh.disp_float.size() * sizeof(float)),
                      0);
            EXPECT_EQ(kept.lines, fresh.lines);
            ASSERT_EQ(kept.maps.size(), fresh.maps.size());
            for (size_t m = 0; m < fresh.maps.size(); m++)
                EXPECT_EQ(kept.maps[m].values, fresh.maps[m].values) << fresh.maps[m].name;
        }
    match_context_free(context);
}

// A request to stop reaches every thread: the run ends cancelled whenever it
// comes, and the context it leaves serves the next pair as a fresh one would.
TEST(MatchThreads, ACancelledRunLeavesAContextThatStillServes)
{
    const Case c = {70, 290, 0, 45, 6, 32};
    std::vector<int> I1, I2;
    make_pair(c, 3, &I1, &I2);
    const size_t n = (size_t)c.width * c.height;
    std::vector<int> expected(n), disp(n);
    int nbr_verts = 0;
    match_compute_disparity_map(c.width, c.height, I1.data(), I2.data(), c.min_d, c.max_d,
                                c.spatial, c.range, 101, 2, 1, nullptr, expected.data(), nullptr,
                                &nbr_verts, nullptr);
    match_context *context = nullptr;
    match_context_create(&context);
    for (int polls_before : {0, 2, 5, 9}) {
        SCOPED_TRACE(polls_before);
        struct Poll {
            int polls = 0, go_on = 0;
        } poll;
        poll.go_on = polls_before;
        vorex_sink sink = {};
        sink.context = &poll;
        sink.cancelled = [](void *p) { return ((Poll *)p)->polls++ >= ((Poll *)p)->go_on; };
        vorex_failure failure;
        failure_catch(nullptr, &failure, [&] {
            match_compute_disparity_map(c.width, c.height, I1.data(), I2.data(), c.min_d,
                                        c.max_d, c.spatial, c.range, 101, 2, 4, context,
                                        disp.data(), nullptr, &nbr_verts, &sink);
        });
        EXPECT_EQ(failure.status, 1);
        EXPECT_STREQ(failure.message, "cancelled: the caller asked the run to stop");
        match_compute_disparity_map(c.width, c.height, I1.data(), I2.data(), c.min_d, c.max_d,
                                    c.spatial, c.range, 101, 2, 4, context, disp.data(), nullptr,
                                    &nbr_verts, nullptr);
        EXPECT_EQ(disp, expected);
    }
    match_context_free(context);
#ifdef __SANITIZE_ADDRESS__
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// The term's own grid is the grid stage's: the same vertex for every pixel
// (numbered alike), the same neighbours, border and reported lines, for
// cells of one pixel to larger than the image, one colour level to 256, and
// noise that gives many vertices to a row of cells.
TEST(MatchGrid, IsTheGridStagesGrid)
{
    struct GridCase {
        int width, height, spatial, range, hash_size;
        bool noise;
    };
    const GridCase cases[] = {
        {37, 23, 5, 64, 101, false},   // a few cells, hash asked smaller than the pixels
        {40, 33, 4, 16, 100003, false}, // the default range, a large table asked
        {61, 45, 3, 1, 7, true},       // 256 levels a channel, every pixel its own cell
        {200, 40, 2, 8, 500, true},    // thousands of vertices in a row of cells
        {9, 7, 12, 32, 11, false},     // one cell covers the image
        {1, 50, 1, 4, 13, true},       // one column
        {50, 1, 1, 2, 13, true},       // one row
    };
    for (const GridCase &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + " height " + std::to_string(c.height) +
                     " spatial " + std::to_string(c.spatial) + " range " +
                     std::to_string(c.range));
        const size_t n = (size_t)c.width * c.height;
        std::vector<int> I(3 * n);
        TestRng rng(c.width * 131 + c.height);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++)
                for (int k = 0; k < 3; k++)
                    I[3 * ((size_t)y * c.width + x) + k] =
                        c.noise ? rng.uniform(0, 255)
                                : std::clamp((x * 7 + y * 3 * (k + 1)) % 256 + rng.uniform(-9, 9),
                                             0, 255);

        CollectingSink want_lines, got_lines;
        std::vector<int> want_vert(n), got_vert(n);
        int want_nbr = -1, got_nbr = -1;
        mesh vertices = nullptr;
        int *blur_matrix[BLUR_DIMS] = {};
        stereo_create_grid(I.data(), c.width, c.height, c.spatial, c.range, c.hash_size,
                           &vertices, want_vert.data(), &want_nbr, blur_matrix, nullptr,
                           want_lines.get());
        // The stage names a vertex itself for a neighbour it lacks; the
        // term, -1.
        std::vector<int> want_neighbours[BLUR_DIMS];
        for (int d = 0; d < BLUR_DIMS; d++)
            for (int v = 0; v < want_nbr; v++)
                for (int side : {0, 2}) {
                    const int u = blur_matrix[d][3 * (size_t)v + side];
                    want_neighbours[d].push_back(u != v ? u : -1);
                }
        int *want_pairs[BLUR_DIMS];
        for (int d = 0; d < BLUR_DIMS; d++)
            want_pairs[d] = want_neighbours[d].data();
        std::vector<int> columns((size_t)want_nbr + 1), cell_rows(columns.size());
        for (int v = 0; v < want_nbr; v++) {
            columns[v] = (*vertices)->verts[v].data[0];
            cell_rows[v] = (*vertices)->verts[v].data[1];
        }
        match_border want_border = {};
        match_border_index(columns.data(), c.width, c.height, want_vert.data(), want_nbr,
                           want_pairs, &want_border);
        stereo_free_verts(vertices, nullptr, blur_matrix);

        int *got_neighbours[BLUR_DIMS];
        match_border got_border = {};
        int *row_start = nullptr, *row_first = nullptr, nbr_rows = -1;
        match_create_grid(I.data(), c.width, c.height, c.spatial, c.range, c.hash_size,
                          got_vert.data(), &got_nbr, got_neighbours, &got_border, &row_start,
                          &row_first, &nbr_rows, got_lines.get());

        EXPECT_EQ(got_lines.lines, want_lines.lines);
        ASSERT_EQ(got_nbr, want_nbr);
        EXPECT_EQ(got_vert, want_vert);
        // Each row of cells' vertices together, the rows in increasing order,
        // and its pixel rows those whose pixels are its vertices'.
        ASSERT_GE(nbr_rows, c.height > 0 ? 1 : 0);
        EXPECT_EQ(row_start[0], 0);
        EXPECT_EQ(row_start[nbr_rows], want_nbr);
        EXPECT_EQ(row_first[0], 0);
        EXPECT_EQ(row_first[nbr_rows], c.height);
        for (int r = 0; r < nbr_rows; r++) {
            ASSERT_LT(row_start[r], row_start[r + 1]) << "row " << r;
            ASSERT_LT(row_first[r], row_first[r + 1]) << "row " << r;
            for (int v = row_start[r]; v < row_start[r + 1]; v++)
                EXPECT_EQ(cell_rows[v], cell_rows[row_start[r]]) << "vertex " << v;
            for (int y = row_first[r]; y < row_first[r + 1]; y++)
                for (int x = 0; x < c.width; x++) {
                    const int v = got_vert[(size_t)y * c.width + x];
                    ASSERT_TRUE(v >= row_start[r] && v < row_start[r + 1])
                        << "pixel " << x << ", " << y << " of row " << r;
                }
            if (r > 0) {
                EXPECT_LT(cell_rows[row_start[r - 1]], cell_rows[row_start[r]]) << "row " << r;
            }
        }
        free(row_start);
        free(row_first);
        const size_t m = (size_t)want_nbr;
        for (int d = 0; d < BLUR_DIMS; d++)
            EXPECT_EQ(std::vector<int>(got_neighbours[d], got_neighbours[d] + 2 * m),
                      want_neighbours[d])
                << "dimension " << d;
        EXPECT_EQ(got_border.nbr_cells, want_border.nbr_cells);
        EXPECT_EQ(std::vector<float>(got_border.size, got_border.size + m),
                  std::vector<float>(want_border.size, want_border.size + m));
        EXPECT_EQ(std::vector<int>(got_border.column_cell, got_border.column_cell + c.width),
                  std::vector<int>(want_border.column_cell, want_border.column_cell + c.width));
        EXPECT_EQ(std::vector<int>(got_border.vert_column, got_border.vert_column + m),
                  std::vector<int>(columns.begin(), columns.begin() + m));
        for (match_border *b : {&want_border, &got_border}) {
            free(b->size);
            free(b->column_cell);
            free(b->vert_column);
        }
        for (int d = 0; d < BLUR_DIMS; d++)
            free(got_neighbours[d]);
    }
}

// A sink that counts the requests to stop it is asked, and never asks.
vorex_sink counting_polls(int *polls)
{
    vorex_sink sink = {};
    sink.context = polls;
    sink.cancelled = [](void *p) {
        ++*(int *)p;
        return false;
    };
    return sink;
}

// A view goes down the image in one piece of work on one thread: it asks
// between its rows of cells, so a request is heard within a row of cells'
// work however tall the pair. Counted on a tall, narrow pair: many rows of
// cells, few pixels each.
TEST(MatchThreads, AViewAsksEveryRowOfCells)
{
    const Case c = {12, 2048, 0, 5, 4, 32};
    std::vector<int> I1, I2;
    make_pair(c, 13, &I1, &I2);
    const size_t n = (size_t)c.width * c.height;
    std::vector<int> disp(n);
    int polls = 0, nbr_verts = 0;
    const vorex_sink sink = counting_polls(&polls);
    match_compute_disparity_map(c.width, c.height, I1.data(), I2.data(), c.min_d, c.max_d,
                                c.spatial, c.range, 101, 2, 1, nullptr, disp.data(), nullptr,
                                &nbr_verts, &sink);
    const int cell_rows = (int)((double)c.height / c.spatial + 0.5);
    EXPECT_GE(polls, 2 * cell_rows) << "both views, each row of cells";
}

// A request to stop is heard within a bounded piece of work at any size:
// the grid, one uninterrupted stage before (seconds at a few megapixels),
// asks every 32 rows.
TEST(MatchThreads, AGridAsksEveryFewRows)
{
    const Case c = {12, 2048, 0, 5, 4, 32};
    std::vector<int> I1, I2;
    make_pair(c, 9, &I1, &I2);
    std::vector<int> pixel_vert((size_t)c.width * c.height);
    int polls = 0, nbr_verts = 0;
    const vorex_sink sink = counting_polls(&polls);
    mesh vertices = nullptr;
    int *blur_matrix[BLUR_DIMS] = {};
    stereo_create_grid(I1.data(), c.width, c.height, c.spatial, c.range, 101, &vertices,
                       pixel_vert.data(), &nbr_verts, blur_matrix, nullptr, &sink);
    stereo_free_verts(vertices, nullptr, blur_matrix);
    EXPECT_GE(polls, c.height / 32);

    // The cost term's own grid asks as often.
    polls = 0;
    int *neighbours[BLUR_DIMS];
    match_border border = {};
    int *row_start = nullptr, *row_first = nullptr, nbr_rows = 0;
    match_create_grid(I1.data(), c.width, c.height, c.spatial, c.range, 101, pixel_vert.data(),
                      &nbr_verts, neighbours, &border, &row_start, &row_first, &nbr_rows, &sink);
    free(row_start);
    free(row_first);
    EXPECT_GE(polls, c.height / 32);
    for (int d = 0; d < BLUR_DIMS; d++)
        free(neighbours[d]);
    free(border.size);
    free(border.column_cell);
    free(border.vert_column);
}

}  // namespace
