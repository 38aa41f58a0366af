// match/match_slice.cpp: match_slice
//
// Disparities arrive in increasing order, block after block, and each pixel's
// record keeps what the final choice needs: the best, its two neighbours for
// the sub-pixel step, and the lowest cost two or more disparities away from
// it. Each block is taken at once: one that holds nothing below the best so
// far - most blocks, once the best is found - changes only minima; any other
// brings a new best, the first of its lowest. Image 2's pixels are decided
// row by row from image 1's totals of the row, which stay in cache.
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

// Image 2's pixels of row y from image 1's totals of that row: its pixel x
// at d0 + k takes image 1's x + d0 + k.
__attribute__((always_inline)) static inline void image2_row(const float *totals, int width,
                                                             int d0, match_best *best2)
{
    const float infinity = std::numeric_limits<float>::infinity();
    part sum[PARTS] = {};
    for (int x = 0; x < width; x++) {
        const long long x1 = (long long)x + d0;
        if (x1 >= 0 && x1 + MATCH_BLOCK <= width) {
            // Entry k is k floats into the k-th pixel on; built in registers,
            // as a store of single floats read back whole would stall.
            const float *from = totals + (size_t)x1 * MATCH_BLOCK;
            constexpr int S = MATCH_BLOCK + 1;
            for (int q = 0; q < PARTS; q++) {
                const float *f = from + PART * q * S;
                sum[q] = part{f[0], f[S], f[2 * S], f[3 * S], f[4 * S], f[5 * S], f[6 * S], f[7 * S]};
            }
        } else {
            float total[MATCH_BLOCK];
            for (int k = 0; k < MATCH_BLOCK; k++)
                total[k] = x1 + k >= 0 && x1 + k < width
                               ? totals[(size_t)(x1 + k) * MATCH_BLOCK + k]
                               : infinity;
            memcpy(sum, total, sizeof total);
        }
        const float lowest = lowest_in(sum[0] < sum[1] ? sum[0] : sum[1]);
        if (lowest < best2[x].best) {
            best2[x].best = lowest;
            best2[x].best_d = d0 + first_place(sum, lowest);
        }
    }
}

// The pixels of a block, with or without their seconds and image 2's view
// (constants, so that each way is compiled on its own).
template <bool SECONDS, bool IMAGE2>
__attribute__((always_inline)) static inline void
slice_pixels(const match_block *block, const int *pixel_vert, const float *table, int count,
             match_wta *wta, float *second, match_best *best2, float *totals)
{
    const int d0 = block->d0, width = block->width;
    const part_bytes none = {};
    for (int y = 0; y < block->height; y++) {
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
            if (IMAGE2)
                memcpy(totals + (size_t)x * MATCH_BLOCK, sum, sizeof sum);
            decide(sum, d0, count, &wta[p], SECONDS ? second + p : nullptr);
        }
        if (IMAGE2)
            image2_row(totals, width, d0, best2 + (size_t)y * width);
    }
}

MATCH_CLONES("avx2", "default")
void match_slice(const match_block *block, const int *pixel_vert, const float *table, int count,
                 match_wta *wta, float *second, match_best *best2, float *totals)
{
    if (second != nullptr && best2 != nullptr)
        slice_pixels<true, true>(block, pixel_vert, table, count, wta, second, best2, totals);
    else if (second != nullptr)
        slice_pixels<true, false>(block, pixel_vert, table, count, wta, second, nullptr, nullptr);
    else if (best2 != nullptr)
        slice_pixels<false, true>(block, pixel_vert, table, count, wta, nullptr, best2, totals);
    else
        slice_pixels<false, false>(block, pixel_vert, table, count, wta, nullptr, nullptr,
                                   nullptr);
}
