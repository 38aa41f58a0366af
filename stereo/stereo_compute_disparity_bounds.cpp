// stereo/stereo_compute_disparity_bounds.cpp: stereo_compute_disparity_bounds
//
// First and last disparity at which the whole patch around each pixel of
// image 1 matches image 2. Memory does not grow with the search range: the
// masks are rows, for a bounded block of disparities at a time.
//
// Everything that does not depend on the disparity is done before the search:
// each colour limit is replaced by its rank among the distinct limits of its
// channel. The search only compares limits of one channel with each other,
// and ranks compare exactly as the doubles do, in 16 bits when the images
// hold grey levels (the usual case, where the ranks come from tables of the
// means such images can have) and 32 bits otherwise (from the doubles, one
// plane at a time). The search itself is described where it is done.
#include "stereo/stereo.h"
#include "stereo/stereo_rules.h"
#include "image/image.h"
#include "main/failure.h"
#include "main/owned.h"
#include "report/report.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Upper and lower colour limit of channel c: the 3x3 mean, then its 3x3
// maximum plus epsilon and its 3x3 minimum minus epsilon. B is scratch.
static void colour_limits(const int *I, int width, int height, int c, int epsilon, double *B,
                          double *U, double *L)
{
    size_t n = (size_t)width * height;
    for (size_t p = 0; p < n; p++)
        B[p] = (double)I[3 * p + c];
    image_box_filter(width, height, B, 1, B);
    image_max_filter(width, height, B, 1, U);
    for (size_t p = 0; p < n; p++)
        U[p] = U[p] + (double)epsilon;
    image_min_filter(width, height, B, 1, L);
    for (size_t p = 0; p < n; p++)
        L[p] = L[p] - (double)epsilon;
}

// The distinct values met so far, numbered in order of first appearance, in
// an open-addressing table keyed by bit pattern. Limits are finite, so an
// all-ones pattern (a NaN) marks an empty slot.
struct value_table {
    owned<uint64_t> keys;
    owned<uint32_t> ids;   // number of the value held in the same slot
    size_t mask;           // capacity - 1, the capacity a power of two
    owned<double> values;  // values by number
    size_t count;
    size_t room;           // capacity of `values`
};

static const uint64_t EMPTY_KEY = ~(uint64_t)0;

static uint64_t key_of(double v)
{
    v += 0.0;  // -0.0 becomes 0.0: values that compare equal share one number
    uint64_t k;
    memcpy(&k, &v, sizeof k);
    return k;
}

static size_t slot_of(const value_table &t, uint64_t k)
{
    uint64_t h = (k ^ (k >> 33)) * 0xFF51AFD7ED558CCDULL;  // mixes the exponent into the low bits
    size_t i = (size_t)(h ^ (h >> 33)) & t.mask;
    while (t.keys[i] != k && t.keys[i] != EMPTY_KEY)
        i = (i + 1) & t.mask;
    return i;
}

// New empty slots for the table, in place of any it had.
static void table_slots(value_table *t, size_t capacity)
{
    owned<uint64_t> keys = owned_malloc<uint64_t>(capacity);
    owned<uint32_t> ids = owned_malloc<uint32_t>(capacity);
    t->keys = std::move(keys);
    t->ids = std::move(ids);
    std::fill(t->keys.get(), t->keys.get() + capacity, EMPTY_KEY);
    t->mask = capacity - 1;
}

static uint32_t number_of(value_table *t, double v)
{
    uint64_t k = key_of(v);
    size_t i = slot_of(*t, k);
    if (t->keys[i] == k)
        return t->ids[i];
    uint32_t id = (uint32_t)t->count;
    t->keys[i] = k;
    t->ids[i] = id;
    if (t->count == t->room) {
        t->room *= 2;
        owned_realloc(&t->values, t->room);
    }
    t->values[t->count++] = v;
    if (2 * t->count > t->mask + 1) {  // at most half full keeps the probes short
        const owned<uint64_t> keys = std::move(t->keys);
        const owned<uint32_t> ids = std::move(t->ids);
        size_t old_mask = t->mask;
        table_slots(t, 2 * (old_mask + 1));
        for (size_t j = 0; j <= old_mask; j++) {
            if (keys[j] != EMPTY_KEY) {
                size_t s = slot_of(*t, keys[j]);
                t->keys[s] = keys[j];
                t->ids[s] = ids[j];
            }
        }
    }
    return id;
}

// The planes of one channel's limits, each as codes. `Code` is uint16_t when
// the channel cannot hold more than 65536 distinct limits, else uint32_t.
template <typename Code> struct channel_codes {
    Code *U1, *L1, *U2, *L2;
};

// The overlap test over n columns of one row, image 2's planes already moved
// to the columns that image 1's columns meet. Separate restrict-qualified
// planes, because a byte output may alias anything and would otherwise keep
// the compiler from running the loop on whole vectors.
template <typename Code>
static void match_stretch(const Code *__restrict u1r, const Code *__restrict l1r,
                          const Code *__restrict u2r, const Code *__restrict l2r,
                          const Code *__restrict u1g, const Code *__restrict l1g,
                          const Code *__restrict u2g, const Code *__restrict l2g,
                          const Code *__restrict u1b, const Code *__restrict l1b,
                          const Code *__restrict u2b, const Code *__restrict l2b, int n,
                          uint8_t *__restrict m)
{
    for (int i = 0; i < n; i++)
        m[i] = (uint8_t)((u1r[i] >= l2r[i]) & (u2r[i] >= l1r[i]) & (u1g[i] >= l2g[i]) &
                         (u2g[i] >= l1g[i]) & (u1b[i] >= l2b[i]) & (u2b[i] >= l1b[i]));
}

// The overlap test over n columns of one row against one column of image 2
// (the clamped stretches), its limits held in `fixed`: U2 then L2 of red,
// green, blue.
template <typename Code>
static void match_column(const Code *__restrict u1r, const Code *__restrict l1r,
                         const Code *__restrict u1g, const Code *__restrict l1g,
                         const Code *__restrict u1b, const Code *__restrict l1b,
                         const Code fixed[6], int n, uint8_t *__restrict m)
{
    const Code u2r = fixed[0], l2r = fixed[1], u2g = fixed[2], l2g = fixed[3], u2b = fixed[4],
               l2b = fixed[5];
    for (int i = 0; i < n; i++)
        m[i] = (uint8_t)((u1r[i] >= l2r) & (u2r >= l1r[i]) & (u1g[i] >= l2g) & (u2g >= l1g[i]) &
                         (u1b[i] >= l2b) & (u2b >= l1b[i]));
}

// One row of the raw match mask at disparity d. Column x of image 1 meets
// column x - d of image 2, clamped: columns [0, left) all meet column 0,
// columns [right, width) all meet the last one, and only the stretch between
// meets a column of its own.
template <typename Code>
static void match_row(const channel_codes<Code> r[3], int width, long long d, uint8_t *m)
{
    int left = (int)std::clamp(d, 0LL, (long long)width);
    int right = std::max((int)std::clamp((long long)width + d, 0LL, (long long)width), left);
    for (int edge : {0, 1}) {
        int from = edge == 0 ? 0 : right, to = edge == 0 ? left : width;
        if (from >= to)
            continue;
        int x2 = edge == 0 ? 0 : width - 1;
        const Code fixed[6] = {r[0].U2[x2], r[0].L2[x2], r[1].U2[x2],
                               r[1].L2[x2], r[2].U2[x2], r[2].L2[x2]};
        match_column(r[0].U1 + from, r[0].L1 + from, r[1].U1 + from, r[1].L1 + from,
                     r[2].U1 + from, r[2].L1 + from, fixed, to - from, m + from);
    }
    if (right > left) {
        int x2 = left - (int)d;  // column of image 2 that column `left` meets
        match_stretch(r[0].U1 + left, r[0].L1 + left, r[0].U2 + x2, r[0].L2 + x2,
                      r[1].U1 + left, r[1].L1 + left, r[1].U2 + x2, r[1].L2 + x2,
                      r[2].U1 + left, r[2].L1 + left, r[2].U2 + x2, r[2].L2 + x2,
                      right - left, m + left);
    }
}

// Fills `planes` with the ranks of the colour limits, channel by channel: the
// limits of each image are numbered as they are computed, then the numbers
// are turned into ranks once the channel's distinct values are all known.
template <typename Code>
static void code_limits(const int *I1_arr, const int *I2_arr, int width, int height, int epsilon,
                        channel_codes<Code> planes[3])
{
    size_t n = (size_t)width * height;
    const owned<double> B = owned_malloc<double>(n);
    const owned<double> U = owned_malloc<double>(n);
    const owned<double> L = owned_malloc<double>(n);
    for (int c = 0; c < 3; c++) {
        value_table t = {};
        table_slots(&t, (size_t)1 << 15);
        t.count = 0;
        t.room = 1024;
        t.values = owned_malloc<double>(t.room);
        channel_codes<Code> &pc = planes[c];
        for (int image = 1; image <= 2; image++) {
            colour_limits(image == 1 ? I1_arr : I2_arr, width, height, c, epsilon, B.get(),
                          U.get(), L.get());
            Code *u = image == 1 ? pc.U1 : pc.U2;
            Code *l = image == 1 ? pc.L1 : pc.L2;
            for (size_t p = 0; p < n; p++) {
                u[p] = (Code)number_of(&t, U[p]);
                l[p] = (Code)number_of(&t, L[p]);
            }
        }
        const owned<uint32_t> order = owned_malloc<uint32_t>(t.count);
        for (uint32_t id = 0; id < t.count; id++)
            order[id] = id;
        std::sort(order.get(), order.get() + t.count,
                  [&t](uint32_t a, uint32_t b) { return t.values[a] < t.values[b]; });
        const owned<Code> rank = owned_malloc<Code>(t.count);
        for (size_t r = 0; r < t.count; r++)
            rank[order[r]] = (Code)r;
        for (Code *plane : {pc.U1, pc.L1, pc.U2, pc.L2})
            for (size_t p = 0; p < n; p++)
                plane[p] = rank[plane[p]];
    }
}

// One row of the coded limits from three rows of mean indices: the ranks of
// the 3x3 maximum and minimum, with edge columns repeated. hi and lo are
// scratch rows of width + 2. The extremes are taken first, without table
// reads, so that those loops run on whole vectors and without jumps that
// the image's texture would make unpredictable.
static void extremes_row(const int16_t *__restrict above, const int16_t *__restrict row,
                         const int16_t *__restrict below, int width,
                         const uint16_t *__restrict upper_rank,
                         const uint16_t *__restrict lower_rank, int16_t *__restrict hi,
                         int16_t *__restrict lo, uint16_t *__restrict u, uint16_t *__restrict l)
{
    for (int x = 0; x < width; x++) {
        hi[x + 1] = std::max(std::max(above[x], row[x]), below[x]);
        lo[x + 1] = std::min(std::min(above[x], row[x]), below[x]);
    }
    hi[0] = hi[1], lo[0] = lo[1];
    hi[width + 1] = hi[width], lo[width + 1] = lo[width];
    for (int x = 0; x < width; x++) {
        hi[x] = std::max(std::max(hi[x], hi[x + 1]), hi[x + 2]);
        lo[x] = std::min(std::min(lo[x], lo[x + 1]), lo[x + 2]);
    }
    for (int x = 0; x < width; x++) {
        u[x] = upper_rank[hi[x]];
        l[x] = lower_rank[lo[x]];
    }
}

// The grey-level form of code_limits, with the same comparisons and without
// doubles per pixel. A 3x3 mean is a whole sum over a window of 1, 2, 3, 4, 6
// or 9 pixels divided by that count, so every mean the images can hold is
// known beforehand: each pixel gets the index of its mean among them (sorted,
// so indices order as the means do), the 3x3 maximum and minimum are taken on
// the indices, and tables give the rank of each mean plus or minus epsilon
// among all such limits, computed with the same double operations as above.
// Kept out of line: inlined into the search, its loops measured three times slower.
[[gnu::noinline]] static void code_limits_grey(const int *I1_arr, const int *I2_arr, int width, int height,
                             int epsilon, channel_codes<uint16_t> planes[3])
{
    static const int AREAS[] = {1, 2, 3, 4, 6, 9};
    int first_of_area[10] = {0};  // where the means of each area start in `means`
    int count = 0;
    for (int a : AREAS) {
        first_of_area[a] = count;
        count += 255 * a + 1;
    }
    const owned<double> means = owned_malloc<double>((size_t)count);
    for (int a : AREAS)
        for (int sum = 0; sum <= 255 * a; sum++)
            means[first_of_area[a] + sum] = (double)sum / (double)a;
    const owned<double> sorted = owned_malloc<double>((size_t)count);
    std::copy(means.get(), means.get() + count, sorted.get());
    std::sort(sorted.get(), sorted.get() + count);
    int distinct = (int)(std::unique(sorted.get(), sorted.get() + count) - sorted.get());
    // index_of[first_of_area[a] + sum]: index of sum / a among the distinct
    // means, fewer than 2^15 of them
    const owned<int16_t> index_of = owned_malloc<int16_t>((size_t)count);
    for (int i = 0; i < count; i++)
        index_of[i] = (int16_t)(std::lower_bound(sorted.get(), sorted.get() + distinct, means[i]) -
                                sorted.get());

    // Limits of every distinct mean, ranked together.
    const owned<double> limits = owned_malloc<double>(2 * (size_t)distinct);
    for (int i = 0; i < distinct; i++) {
        limits[2 * i] = sorted[i] + (double)epsilon;
        limits[2 * i + 1] = sorted[i] - (double)epsilon;
    }
    const owned<double> ranked = owned_malloc<double>(2 * (size_t)distinct);
    std::copy(limits.get(), limits.get() + 2 * distinct, ranked.get());
    std::sort(ranked.get(), ranked.get() + 2 * distinct);
    int limit_count = (int)(std::unique(ranked.get(), ranked.get() + 2 * distinct) - ranked.get());
    const owned<uint16_t> upper_rank = owned_malloc<uint16_t>((size_t)distinct);
    const owned<uint16_t> lower_rank = owned_malloc<uint16_t>((size_t)distinct);
    for (int i = 0; i < distinct; i++) {
        const double *begin = ranked.get(), *end = begin + limit_count;
        upper_rank[i] = (uint16_t)(std::lower_bound(begin, end, limits[2 * i]) - begin);
        lower_rank[i] = (uint16_t)(std::lower_bound(begin, end, limits[2 * i + 1]) - begin);
    }

    size_t n = (size_t)width * height;
    const owned<int16_t> mean_index = owned_malloc<int16_t>(n);
    const owned<int> column_sum = owned_malloc<int>((size_t)width + 2);
    const owned<int16_t> hi = owned_malloc<int16_t>((size_t)width + 2);
    const owned<int16_t> lo = owned_malloc<int16_t>((size_t)width + 2);
    for (int c = 0; c < 3; c++) {
        for (int image = 1; image <= 2; image++) {
            const int *I = image == 1 ? I1_arr : I2_arr;
            // Window sums, rows first: a missing row or column adds nothing.
            for (int y = 0; y < height; y++) {
                const int *row = I + 3 * (size_t)y * width + c;
                column_sum[0] = column_sum[width + 1] = 0;
                for (int x = 0; x < width; x++)
                    column_sum[x + 1] = row[3 * x];
                if (y > 0)
                    for (int x = 0; x < width; x++)
                        column_sum[x + 1] += row[3 * (x - (ptrdiff_t)width)];
                if (y < height - 1)
                    for (int x = 0; x < width; x++)
                        column_sum[x + 1] += row[3 * (x + (ptrdiff_t)width)];
                int rows = (y > 0) + 1 + (y < height - 1);
                int16_t *out = mean_index.get() + (size_t)y * width;
                for (int x = 0; x < width; x++) {
                    int columns = (x > 0) + 1 + (x < width - 1);
                    int sum = column_sum[x] + column_sum[x + 1] + column_sum[x + 2];
                    out[x] = index_of[first_of_area[rows * columns] + sum];
                }
            }
            // 3x3 maximum and minimum of the indices: repeating an edge row or
            // column changes neither.
            uint16_t *u = image == 1 ? planes[c].U1 : planes[c].U2;
            uint16_t *l = image == 1 ? planes[c].L1 : planes[c].L2;
            const int16_t *m = mean_index.get();
            for (int y = 0; y < height; y++)
                extremes_row(m + (size_t)std::max(y - 1, 0) * width, m + (size_t)y * width,
                             m + (size_t)std::min(y + 1, height - 1) * width, width,
                             upper_rank.get(), lower_rank.get(), hi.get(), lo.get(),
                             u + (size_t)y * width, l + (size_t)y * width);
        }
    }
}

// Disparities are searched in blocks of at most BLOCK. Within a block the
// image is swept once, row by row, and every disparity of the block is tried
// on the row while its colour codes are in cache; the per-disparity masks are
// then rows, not images. Each row is ANDed across the patch by image_and_row;
// the vertical AND is kept as a count of consecutive matching rows per
// column: the patch of row yo matches at a column exactly when the count at
// the window's last row covers the whole window.
// Within a block, the first and last matching disparity of each pixel are
// kept as offsets in one byte each, and merged into the bounds after it.
static const int BLOCK = 128;
static const uint8_t NO_MATCH = 255;
static const uint8_t RUN_CAP = 32;  // longer than any window (25 rows)

// Count of consecutive matching rows per column, one row further down:
// one more where the row matched across its window, none where it did not.
static void extend_runs(const uint8_t *__restrict across, int width, uint8_t *__restrict run)
{
    for (int x = 0; x < width; x++) {
        uint8_t longer = std::min<uint8_t>(run[x] + 1, RUN_CAP);
        run[x] = longer & (uint8_t)-across[x];
    }
}

// Offsets of the block's disparities at which the patch of one row matched:
// `first` takes k where it has none yet, `last` always takes k. Written as
// blends, not conditional jumps, so that the loop runs on whole vectors.
static void record_row(const uint8_t *__restrict run, int width, uint8_t need, uint8_t k,
                       uint8_t *__restrict first, uint8_t *__restrict last)
{
    for (int x = 0; x < width; x++) {
        uint8_t hit = (uint8_t)-(run[x] >= need);
        uint8_t take = hit & (uint8_t)-(first[x] == NO_MATCH);
        first[x] = (uint8_t)((k & take) | (first[x] & ~take));
        last[x] = (uint8_t)((k & hit) | (last[x] & ~hit));
    }
}

// The search over min_d1..max_d1 on limits coded as `Code`, updating the
// bounds of every pixel whose patch matches.
template <typename Code>
static void search(const int *I1_arr, const int *I2_arr, int width, int height, int min_d1,
                   int max_d1, int radius, int epsilon, int unset_lower, int *lower, int *upper,
                   const vorex_sink *sink)
{
    size_t n = (size_t)width * height;
    owned<Code> store[3][4];  // the planes of `planes`
    channel_codes<Code> planes[3];
    for (int c = 0; c < 3; c++) {
        for (owned<Code> &plane : store[c])
            plane = owned_malloc<Code>(n);
        planes[c] = {store[c][0].get(), store[c][1].get(), store[c][2].get(), store[c][3].get()};
    }
    if constexpr (std::is_same_v<Code, uint16_t>)
        code_limits_grey(I1_arr, I2_arr, width, height, epsilon, planes);
    else
        code_limits(I1_arr, I2_arr, width, height, epsilon, planes);

    const owned<uint8_t> padded = owned_malloc<uint8_t>((size_t)width + 2 * radius);
    const owned<uint8_t> across = owned_malloc<uint8_t>((size_t)width);
    const owned<uint8_t> run = owned_malloc<uint8_t>((size_t)BLOCK * width);
    const owned<uint8_t> first = owned_malloc<uint8_t>(n);
    const owned<uint8_t> last = owned_malloc<uint8_t>(n);

    // 64-bit disparities, so that max_d1 == INT_MAX ends the loop instead of wrapping.
    // A cancel request is heard before each row of a block, every disparity
    // plane of the block being one step further on that row.
    bool cancelled = false;
    for (long long block_from = min_d1; block_from <= max_d1 && !cancelled;
         block_from += BLOCK) {
        const int count = (int)std::min<long long>(BLOCK, (long long)max_d1 - block_from + 1);
        for (int k = 0; k < count; k++)
            report_line(sink, "d = %d\n", (int)(block_from + k));
        std::fill(first.get(), first.get() + n, NO_MATCH);
        std::fill(run.get(), run.get() + (size_t)count * width, 0);

        for (int y = 0; y < height; y++) {
            if (report_cancelled(sink)) {
                cancelled = true;
                break;
            }
            size_t row = (size_t)y * width;
            channel_codes<Code> r[3];
            for (int c = 0; c < 3; c++)
                r[c] = {planes[c].U1 + row, planes[c].L1 + row, planes[c].U2 + row,
                        planes[c].L2 + row};
            // Rows whose window ends at y: one row while the window fits above the
            // bottom edge, and at the last row every row whose window is cut by it.
            int out_from = y == height - 1 ? std::max(0, y - radius) : y - radius;
            int out_to = y == height - 1 ? y : y - radius;
            for (int k = 0; k < count; k++) {
                match_row(r, width, block_from + k, padded.get() + radius);
                image_and_row(padded.get() + radius, width, radius, across.get());
                uint8_t *run_k = run.get() + (size_t)k * width;
                extend_runs(across.get(), width, run_k);
                for (int yo = std::max(out_from, 0); yo <= out_to; yo++) {
                    uint8_t need = (uint8_t)(y - std::max(0, yo - radius) + 1);
                    record_row(run_k, width, need, (uint8_t)k, first.get() + (size_t)yo * width,
                               last.get() + (size_t)yo * width);
                }
            }
        }

        for (size_t p = 0; p < n && !cancelled; p++) {
            if (first[p] != NO_MATCH) {
                if (lower[p] == unset_lower)
                    lower[p] = (int)(block_from + first[p]);
                upper[p] = (int)(block_from + last[p]);
            }
        }
    }

    if (cancelled)
        cancel_error();
}

// Whether every channel value lies in 0..255. Then a 3x3 mean is a whole sum
// over 1, 2, 3, 4, 6 or 9 pixels divided by that count, one of at most
// 255 * 36 + 1 values, and a channel has at most twice that many distinct
// limits (mean plus and minus epsilon): their ranks fit 16 bits.
static bool grey_levels(const int *I, size_t n)
{
    int lo = 0, hi = 255;
    for (size_t i = 0; i < 3 * n; i++) {
        lo = std::min(lo, I[i]);
        hi = std::max(hi, I[i]);
    }
    return lo == 0 && hi == 255;
}

void stereo_compute_disparity_bounds(const int *I1_arr, const int *I2_arr, int width, int height,
                                     int min_d1, int max_d1, int radius, int epsilon,
                                     int **pdisp_lower_bound, int **pdisp_upper_bound,
                                     const vorex_sink *sink)
{
    size_t n = width > 0 && height > 0 ? (size_t)width * height : 0;
    size_t alloc = n > 0 ? n : 1;

    // min_d1 - 1 and max_d1 + 1 wrap instead of overflowing at the ends of int.
    const int unset_lower = (int)((unsigned)min_d1 - 1u);
    const int unset_upper = (int)((unsigned)max_d1 + 1u);
    owned<int> lower = owned_malloc<int>(alloc);
    owned<int> upper = owned_malloc<int>(alloc);
    std::fill(lower.get(), lower.get() + alloc, unset_lower);
    std::fill(upper.get(), upper.get() + alloc, unset_upper);

    // Any other radius matches nothing, and neither does an empty range or
    // image: the search then only prints its lines.
    if (!stereo_radius_supported(radius) || n == 0 || min_d1 > max_d1) {
        for (long long dd = min_d1; dd <= max_d1; dd++)
            report_line(sink, "d = %d\n", (int)dd);
    } else if (grey_levels(I1_arr, n) && grey_levels(I2_arr, n)) {
        search<uint16_t>(I1_arr, I2_arr, width, height, min_d1, max_d1, radius, epsilon,
                         unset_lower, lower.get(), upper.get(), sink);
    } else {
        search<uint32_t>(I1_arr, I2_arr, width, height, min_d1, max_d1, radius, epsilon,
                         unset_lower, lower.get(), upper.get(), sink);
    }

    long long unmatched = 0;
    for (size_t p = 0; p < n; p++) {
        if (lower[p] == unset_lower) {
            if (upper[p] != unset_upper)
                error_handler("stereo_compute_disparity_bounds");
            lower[p] = min_d1;
            upper[p] = max_d1;
            unmatched++;
        }
    }
    // An image without pixels reports 0 rather than 0 / 0.
    double percentage = n > 0 ? (double)((long long)n - unmatched) * 100.0 / (double)n : 0.0;
    report_line(sink, "Percentage of pixels with matches = %f\n", percentage);

    *pdisp_lower_bound = lower.release();
    *pdisp_upper_bound = upper.release();
}
