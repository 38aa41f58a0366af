// match/match_slice.cpp: match_slice
//
// Disparities arrive in increasing order, block after block, and each pixel's
// record keeps what the final choice needs: the best, its two neighbours for
// the sub-pixel step, and the lowest cost two or more disparities away from
// it. Each block is taken at once: one that holds nothing below the best so
// far - most blocks, once the best is found - changes only minima; any other
// brings a new best, the first of its lowest. Image 2's pixels are decided
// row by row from image 1's costs of the row as they are made.
#include "match/match.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Eight disparities at a time: one AVX2 register, two SSE2 ones.
constexpr int PART = 8;
constexpr int PARTS = MATCH_BLOCK / PART;
typedef float part __attribute__((vector_size(4 * PART)));
typedef int32_t part_ints __attribute__((vector_size(4 * PART)));
typedef uint8_t part_bytes __attribute__((vector_size(PART)));
static_assert(PARTS == 2, "a block's lowest is taken as the lower of its two parts");

// The lowest of eight.
__attribute__((always_inline)) static inline float lowest_in(part m)
{
    typedef float half __attribute__((vector_size(16)));
    half h = __builtin_shufflevector(m, m, 0, 1, 2, 3);
    const half g = __builtin_shufflevector(m, m, 4, 5, 6, 7);
    h = g < h ? g : h;
    return std::min(std::min(h[0], h[1]), std::min(h[2], h[3]));
}

// The lowest of the entries k >= lo of a block, infinity for none. Entries at
// and past a block's count are infinite: no bound is needed there.
__attribute__((always_inline)) static inline float lowest_of(const part *v, int lo)
{
    const part infinity = part{} + std::numeric_limits<float>::infinity();
    part m = infinity;
    for (int q = 0; q < PARTS; q++) {
        const part_ints k = part_ints{0, 1, 2, 3, 4, 5, 6, 7} + PART * q;
        const part x = k >= lo ? v[q] : infinity;
        m = x < m ? x : m;
    }
    return lowest_in(m);
}

// The lowest of the entries two or more places from place m.
__attribute__((always_inline)) static inline float lowest_away(const part *v, int m)
{
    const part infinity = part{} + std::numeric_limits<float>::infinity();
    part lowest = infinity;
    for (int q = 0; q < PARTS; q++) {
        const part_ints k = part_ints{0, 1, 2, 3, 4, 5, 6, 7} + PART * q;
        const part x = (k <= m - 2) | (k >= m + 2) ? v[q] : infinity;
        lowest = x < lowest ? x : lowest;
    }
    return lowest_in(lowest);
}

// The first place of `lowest` in a block, without a loop that mispredicts.
__attribute__((always_inline)) static inline int first_place(const part *sum, float lowest)
{
    part_ints place = part_ints{} + MATCH_BLOCK;
    for (int q = 0; q < PARTS; q++) {
        const part_ints k = part_ints{0, 1, 2, 3, 4, 5, 6, 7} + PART * q;
        place = sum[q] == lowest && k < place ? k : place;
    }
    typedef int32_t half_ints __attribute__((vector_size(16)));
    half_ints h = __builtin_shufflevector(place, place, 0, 1, 2, 3);
    const half_ints g = __builtin_shufflevector(place, place, 4, 5, 6, 7);
    h = g < h ? g : h;
    return std::min(std::min(h[0], h[1]), std::min(h[2], h[3]));
}

// A block whose lowest cost `lowest` lies below w->best: its first place m
// is the new best. Everything before the block lies at or above the old
// best, so the lowest two or more below the new one is the old best -
// unless m is the block's first and the old best the disparity just below
// it, and then it is the lower of the old one's second and lower neighbour
// (nothing two or more above the old best has come yet). Then the block's
// own costs two or more away from m on either side.
__attribute__((always_inline)) static inline void take_best(const part *sum,
                                                            const float *total, float lowest,
                                                            int d0, int count, match_wta *w,
                                                            float *second)
{
    const int m = first_place(sum, lowest);
    if (second != nullptr) {
        const float before = m >= 1 || (long long)w->best_d <= (long long)d0 - 2
                                 ? w->best
                                 : std::min(*second, w->below);
        *second = std::min(before, lowest_away(sum, m));
    }
    w->below = m >= 1 ? total[m - 1] : w->prev;
    w->above = m + 1 < count ? total[m + 1] : std::numeric_limits<float>::infinity();
    w->best = lowest;
    w->best_d = d0 + m;
    w->prev = total[count - 1];
}

// The same for a block with no cost below w->best.
__attribute__((always_inline)) static inline void
take_minima(const part *sum, const float *total, float lowest, int d0, int count, match_wta *w,
            float *second)
{
    const long long above = (long long)w->best_d + 1 - d0;
    if (above >= 0 && above < count)
        w->above = total[above];
    // Every entry when the best lies far below the block (then they are its
    // lowest), none when above it.
    if (second != nullptr && above < MATCH_BLOCK - 1)
        *second = std::min(*second, above < 0 ? lowest : lowest_of(sum, (int)above + 1));
    w->prev = total[count - 1];
}

// One pixel's costs of a block into its record.
__attribute__((always_inline)) static inline void decide(const part *sum, int d0, int count,
                                                         match_wta *w, float *second)
{
    float total[MATCH_BLOCK];
    memcpy(total, sum, sizeof total);
    const float lowest = lowest_in(sum[0] < sum[1] ? sum[0] : sum[1]);
    if (lowest < w->best)
        take_best(sum, total, lowest, d0, count, w, second);
    else
        take_minima(sum, total, lowest, d0, count, w, second);
}

// Image 1's pixel x at d0 + k meets image 2's x - d0 - k: its sixteen costs,
// reversed, are the costs of sixteen neighbouring pixels of image 2 at one
// disparity each. Kept as image 2's lowest so far in the row and its place,
// in arrays padded by a block on either side; k rises as x does, so a tie
// keeps the first place, as a pixel's own block would.
__attribute__((always_inline)) static inline void image2_costs(const part *sum, long long x2,
                                                               float *row_best, int *row_place)
{
    // Positions x2 - 15 .. x2 - 8 take k = 15 .. 8, then x2 - 7 .. x2 take 7 .. 0.
    float *b = row_best + (x2 - (MATCH_BLOCK - 1) + MATCH_BLOCK);
    int *pl = row_place + (x2 - (MATCH_BLOCK - 1) + MATCH_BLOCK);
    for (int q = 0; q < PARTS; q++) {
        const part v = __builtin_shufflevector(sum[PARTS - 1 - q], sum[PARTS - 1 - q], 7, 6, 5, 4,
                                               3, 2, 1, 0);
        const part_ints k = part_ints{7, 6, 5, 4, 3, 2, 1, 0} + PART * (PARTS - 1 - q);
        part old;
        part_ints place;
        memcpy(&old, b + PART * q, sizeof old);
        memcpy(&place, pl + PART * q, sizeof place);
        const part_ints lower = v < old;
        old = lower ? v : old;
        place = lower ? k : place;
        memcpy(b + PART * q, &old, sizeof old);
        memcpy(pl + PART * q, &place, sizeof place);
    }
}

// The pixels of a block, with or without their seconds and image 2's view
// (constants, so that each way is compiled on its own).
template <bool SECONDS, bool IMAGE2>
__attribute__((always_inline)) static inline void
slice_pixels(const match_block *block, const int *pixel_vert, const float *table, int count,
             match_wta *wta, float *second, match_best *best2, float *row_best, int *row_place)
{
    const int d0 = block->d0, width = block->width;
    const part_bytes none = {};
    const float infinity = std::numeric_limits<float>::infinity();
    for (int y = 0; y < block->height; y++) {
        if (IMAGE2)
            std::fill(row_best, row_best + width + 2 * MATCH_BLOCK, infinity);
        const uint8_t *costs = block->cost1 + (size_t)y * width * MATCH_BLOCK;
        for (int x = 0; x < width; x++) {
            const size_t p = (size_t)y * width + x;
            const float *curve = table + (size_t)pixel_vert[p] * MATCH_BLOCK;
            const uint8_t *own = costs + (size_t)x * MATCH_BLOCK;
            part sum[PARTS];
            for (int q = 0; q < PARTS; q++) {
                part c;
                memcpy(&c, curve + PART * q, sizeof c);
                part_bytes o;
                memcpy(&o, own + PART * q, sizeof o);
                const part_ints unknown =
                    __builtin_convertvector(o == (none + MATCH_NO_COST), part_ints);
                // Bytes widened to ints first: converted whole, not one by one.
                const part mine =
                    unknown ? c
                            : __builtin_convertvector(__builtin_convertvector(o, part_ints), part);
                sum[q] = c + MATCH_OWN_WEIGHT * mine;
            }
            // Some of the sixteen pixels of image 2 it meets lie in the row.
            const long long x2 = (long long)x - d0;
            if (IMAGE2 && x2 >= 0 && x2 - (MATCH_BLOCK - 1) < width)
                image2_costs(sum, x2, row_best, row_place);
            decide(sum, d0, count, &wta[p], SECONDS ? second + p : nullptr);
        }
        if (!IMAGE2)
            continue;
        match_best *b = best2 + (size_t)y * width;
        for (int x = 0; x < width; x++)
            if (row_best[x + MATCH_BLOCK] < b[x].best) {
                b[x].best = row_best[x + MATCH_BLOCK];
                b[x].best_d = d0 + row_place[x + MATCH_BLOCK];
            }
    }
}

MATCH_CLONES("avx2", "default")
void match_slice(const match_block *block, const int *pixel_vert, const float *table, int count,
                 match_wta *wta, float *second, match_best *best2, float *row_best,
                 int *row_place)
{
    if (second != nullptr && best2 != nullptr)
        slice_pixels<true, true>(block, pixel_vert, table, count, wta, second, best2, row_best,
                                 row_place);
    else if (second != nullptr)
        slice_pixels<true, false>(block, pixel_vert, table, count, wta, second, nullptr, nullptr,
                                  nullptr);
    else if (best2 != nullptr)
        slice_pixels<false, true>(block, pixel_vert, table, count, wta, nullptr, best2, row_best,
                                  row_place);
    else
        slice_pixels<false, false>(block, pixel_vert, table, count, wta, nullptr, nullptr,
                                   nullptr, nullptr);
}
