// stereo/stereo_compute_disparity_bounds.cpp: stereo_compute_disparity_bounds
//
// First and last disparity at which the whole patch around each pixel of
// image 1 matches image 2. Only the current disparity's mask exists, so memory
// does not grow with the search range.
//
// Everything that does not depend on the disparity is done before the search.
// The colour limits are computed as doubles, one plane at a time, and each is
// replaced by its rank among the distinct limits of its channel: the search
// only compares limits of one channel with each other, and ranks compare
// exactly as the doubles do, in a quarter of the bytes when the images hold
// grey levels. Each candidate disparity then costs one match pass, one patch
// AND filter (in place) and one bound update, all over contiguous rows.
#include "stereo/stereo.h"
#include "image/image.h"
#include "main/main.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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
    uint64_t *keys;
    uint32_t *ids;   // number of the value held in the same slot
    size_t mask;     // capacity - 1, the capacity a power of two
    double *values;  // values by number
    size_t count;
    size_t room;     // capacity of `values`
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

static void table_slots(value_table *t, size_t capacity)
{
    t->keys = (uint64_t *)myMalloc(capacity * sizeof(uint64_t));
    t->ids = (uint32_t *)myMalloc(capacity * sizeof(uint32_t));
    std::fill(t->keys, t->keys + capacity, EMPTY_KEY);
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
        t->values = (double *)myRealloc(t->values, t->room * sizeof(double));
    }
    t->values[t->count++] = v;
    if (2 * t->count > t->mask + 1) {  // at most half full keeps the probes short
        uint64_t *keys = t->keys;
        uint32_t *ids = t->ids;
        size_t old_mask = t->mask;
        table_slots(t, 2 * (old_mask + 1));
        for (size_t j = 0; j <= old_mask; j++) {
            if (keys[j] != EMPTY_KEY) {
                size_t s = slot_of(*t, keys[j]);
                t->keys[s] = keys[j];
                t->ids[s] = ids[j];
            }
        }
        free(keys);
        free(ids);
    }
    return id;
}

// The planes of one channel's limits, each as codes. `Code` is uint16_t when
// the channel cannot hold more than 65536 distinct limits, else uint32_t.
template <typename Code> struct channel_codes {
    Code *U1, *L1, *U2, *L2;
};

// Whether the overlap test of image 1 at column x and image 2 at column x2,
// touching intervals included, holds in all three channels (rows already chosen).
template <typename Code>
static inline int overlap(const channel_codes<Code> r[3], int x, int x2)
{
    return (r[0].U1[x] >= r[0].L2[x2]) & (r[0].U2[x2] >= r[0].L1[x]) &
           (r[1].U1[x] >= r[1].L2[x2]) & (r[1].U2[x2] >= r[1].L1[x]) &
           (r[2].U1[x] >= r[2].L2[x2]) & (r[2].U2[x2] >= r[2].L1[x]);
}

// Raw match mask at disparity d. Column x of image 1 meets column x - d of
// image 2, clamped: columns [0, left) all meet column 0, columns [right,
// width) all meet the last one, and only the stretch between needs no clamp.
template <typename Code>
static void match(const channel_codes<Code> planes[3], int width, int height, int d, int *mask)
{
    int left = (int)std::clamp((long long)d, 0LL, (long long)width);
    int right = std::max((int)std::clamp((long long)width + d, 0LL, (long long)width), left);
    for (int y = 0; y < height; y++) {
        size_t row = (size_t)y * width;
        channel_codes<Code> r[3];
        for (int c = 0; c < 3; c++)
            r[c] = {planes[c].U1 + row, planes[c].L1 + row, planes[c].U2 + row, planes[c].L2 + row};
        int *m = mask + row;
        for (int x = 0; x < left; x++)
            m[x] = overlap(r, x, 0);
        for (int x = left; x < right; x++)
            m[x] = overlap(r, x, x - d);
        for (int x = right; x < width; x++)
            m[x] = overlap(r, x, width - 1);
    }
}

// Where the patch matched at d: the lower bound becomes d if it is still
// unset, the upper bound becomes d. The three arrays are the search's own and
// never overlap. The choices are blends through all-ones masks because GCC
// turns the equivalent conditional expressions into branches, and then the
// loop no longer runs on whole vectors.
static void update_bounds(const int *__restrict mask, size_t n, int d, int unset_lower,
                          int *__restrict lower, int *__restrict upper)
{
    for (size_t p = 0; p < n; p++) {
        int hit = -(mask[p] != 0);
        int first = hit & -(lower[p] == unset_lower);
        lower[p] = (d & first) | (lower[p] & ~first);
        upper[p] = (d & hit) | (upper[p] & ~hit);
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
    double *B = (double *)myMalloc(n * sizeof(double));
    double *U = (double *)myMalloc(n * sizeof(double));
    double *L = (double *)myMalloc(n * sizeof(double));
    for (int c = 0; c < 3; c++) {
        value_table t;
        table_slots(&t, (size_t)1 << 15);
        t.count = 0;
        t.room = 1024;
        t.values = (double *)myMalloc(t.room * sizeof(double));
        channel_codes<Code> &pc = planes[c];
        for (int image = 1; image <= 2; image++) {
            colour_limits(image == 1 ? I1_arr : I2_arr, width, height, c, epsilon, B, U, L);
            Code *u = image == 1 ? pc.U1 : pc.U2;
            Code *l = image == 1 ? pc.L1 : pc.L2;
            for (size_t p = 0; p < n; p++) {
                u[p] = (Code)number_of(&t, U[p]);
                l[p] = (Code)number_of(&t, L[p]);
            }
        }
        uint32_t *order = (uint32_t *)myMalloc(t.count * sizeof(uint32_t));
        for (uint32_t id = 0; id < t.count; id++)
            order[id] = id;
        std::sort(order, order + t.count,
                  [&t](uint32_t a, uint32_t b) { return t.values[a] < t.values[b]; });
        Code *rank = (Code *)myMalloc(t.count * sizeof(Code));
        for (size_t r = 0; r < t.count; r++)
            rank[order[r]] = (Code)r;
        for (Code *plane : {pc.U1, pc.L1, pc.U2, pc.L2})
            for (size_t p = 0; p < n; p++)
                plane[p] = rank[plane[p]];
        free(rank);
        free(order);
        free(t.values);
        free(t.keys);
        free(t.ids);
    }
    free(B);
    free(U);
    free(L);
}

// The search over min_d1..max_d1 on limits coded as `Code`, updating the
// bounds of every pixel whose patch matches.
template <typename Code>
static void search(const int *I1_arr, const int *I2_arr, int width, int height, int min_d1,
                   int max_d1, int radius, int epsilon, int unset_lower, int *lower, int *upper)
{
    size_t n = (size_t)width * height;
    channel_codes<Code> planes[3];
    for (channel_codes<Code> &pc : planes)
        for (Code **plane : {&pc.U1, &pc.L1, &pc.U2, &pc.L2})
            *plane = (Code *)myMalloc(n * sizeof(Code));
    code_limits(I1_arr, I2_arr, width, height, epsilon, planes);
    int *mask = (int *)myMalloc(n * sizeof(int));

    // A 64-bit counter, so that max_d1 == INT_MAX ends the loop instead of wrapping.
    for (long long dd = min_d1; dd <= max_d1; dd++) {
        const int d = (int)dd;
        printf("d = %d\n", d);
        match(planes, width, height, d, mask);
        switch (radius) {
        case 12: image_and_filter_25x25(width, height, mask, mask); break;
        case 7: image_and_filter_15x15(width, height, mask, mask); break;
        case 4: image_and_filter_9x9(width, height, mask, mask); break;
        case 2: image_and_filter_5x5(width, height, mask, mask); break;
        default: break;  // radius 0: the raw mask is the patch mask
        }
        update_bounds(mask, n, d, unset_lower, lower, upper);
    }

    free(mask);
    for (channel_codes<Code> &pc : planes)
        for (Code *plane : {pc.U1, pc.L1, pc.U2, pc.L2})
            free(plane);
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
                                     int **pdisp_lower_bound, int **pdisp_upper_bound)
{
    size_t n = width > 0 && height > 0 ? (size_t)width * height : 0;
    size_t alloc = n > 0 ? n : 1;

    // min_d1 - 1 and max_d1 + 1 wrap instead of overflowing at the ends of int.
    const int unset_lower = (int)((unsigned)min_d1 - 1u);
    const int unset_upper = (int)((unsigned)max_d1 + 1u);
    int *lower = (int *)myMalloc(alloc * sizeof(int));
    int *upper = (int *)myMalloc(alloc * sizeof(int));
    std::fill(lower, lower + alloc, unset_lower);
    std::fill(upper, upper + alloc, unset_upper);

    // Any other radius matches nothing, and neither does an empty range or
    // image: the search then only prints its lines.
    const bool supported = radius == 0 || radius == 2 || radius == 4 || radius == 7 || radius == 12;
    if (!supported || n == 0 || min_d1 > max_d1) {
        for (long long dd = min_d1; dd <= max_d1; dd++)
            printf("d = %d\n", (int)dd);
    } else if (grey_levels(I1_arr, n) && grey_levels(I2_arr, n)) {
        search<uint16_t>(I1_arr, I2_arr, width, height, min_d1, max_d1, radius, epsilon,
                         unset_lower, lower, upper);
    } else {
        search<uint32_t>(I1_arr, I2_arr, width, height, min_d1, max_d1, radius, epsilon,
                         unset_lower, lower, upper);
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
    printf("Percentage of pixels with matches = %f\n", percentage);

    *pdisp_lower_bound = lower;
    *pdisp_upper_bound = upper;
}
