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

// Four disparities at a time, in SSE2 registers on x86-64.
typedef float quarter __attribute__((vector_size(16)));
typedef int32_t quarter_ints __attribute__((vector_size(16)));
typedef uint8_t quarter_bytes __attribute__((vector_size(4)));
constexpr int QUARTERS = MATCH_BLOCK / 4;

// The lowest of the entries k of a block with lo <= k < hi, infinity for none.
__attribute__((always_inline)) static inline float lowest_of(const quarter *v, int lo, int hi)
{
    const quarter infinity = quarter{} + std::numeric_limits<float>::infinity();
    quarter m = infinity;
    for (int q = 0; q < QUARTERS; q++) {
        const quarter_ints k = quarter_ints{0, 1, 2, 3} + 4 * q;
        const quarter x = ((k >= lo) & (k < hi)) ? v[q] : infinity;
        m = x < m ? x : m;
    }
    return std::min(std::min(m[0], m[1]), std::min(m[2], m[3]));
}

// A block whose lowest cost `lowest` lies below w->best: its first place m
// is the new best. Everything before the block lies at or above the old
// best, so the lowest two or more below the new one is the old best -
// unless m is the block's first and the old best the disparity just below
// it, and then it is the lower of the old one's second and lower neighbour
// (nothing two or more above the old best has come yet). Then the block's
// own costs two or more away from m on either side.
__attribute__((always_inline)) static inline void take_best(const quarter *sum,
                                                            const float *total, float lowest,
                                                            int d0, int count, match_wta *w,
                                                            float *second)
{
    int m = 0;
    while (total[m] != lowest)
        m++;
    if (second != nullptr) {
        const float before = m >= 1 || (long long)w->best_d <= (long long)d0 - 2
                                 ? w->best
                                 : std::min(*second, w->below);
        *second =
            std::min(before, std::min(lowest_of(sum, 0, m - 1), lowest_of(sum, m + 2, count)));
    }
    w->below = m >= 1 ? total[m - 1] : w->prev;
    w->above = m + 1 < count ? total[m + 1] : std::numeric_limits<float>::infinity();
    w->best = lowest;
    w->best_d = d0 + m;
    w->prev = total[count - 1];
}

// The same for a block with no cost below w->best.
__attribute__((always_inline)) static inline void
take_minima(const quarter *sum, const float *total, int d0, int count, match_wta *w,
            float *second)
{
    const long long above = (long long)w->best_d + 1 - d0;
    if (above >= 0 && above < count)
        w->above = total[above];
    // The block's start when the best lies far below it; past its end when above.
    const int from = (int)std::clamp(above + 1, 0LL, (long long)MATCH_BLOCK);
    if (second != nullptr)
        *second = std::min(*second, lowest_of(sum, from, count));
    w->prev = total[count - 1];
}

// One pixel's costs of a block into its record.
__attribute__((always_inline)) static inline void decide(const quarter *sum, int d0, int count,
                                                         match_wta *w, float *second)
{
    float total[MATCH_BLOCK];
    memcpy(total, sum, sizeof total);
    const float lowest = lowest_of(sum, 0, count);
    if (lowest < w->best)
        take_best(sum, total, lowest, d0, count, w, second);
    else
        take_minima(sum, total, d0, count, w, second);
}

// Image 2's pixels of row y from image 1's totals of that row: its pixel x
// at d0 + k takes image 1's x + d0 + k.
__attribute__((always_inline)) static inline void image2_row(const float *totals, int width,
                                                             int d0, int count, match_wta *wta2)
{
    const float infinity = std::numeric_limits<float>::infinity();
    quarter sum[QUARTERS];
    for (int x = 0; x < width; x++) {
        const long long x1 = (long long)x + d0;
        if (x1 >= 0 && x1 + MATCH_BLOCK <= width) {
            // Entry k is k floats into the k-th pixel on; built in registers,
            // as a store of single floats read back whole would stall.
            const float *from = totals + (size_t)x1 * MATCH_BLOCK;
            constexpr int STEP = MATCH_BLOCK + 1;
            for (int q = 0; q < QUARTERS; q++) {
                const float *f = from + 4 * q * STEP;
                sum[q] = quarter{f[0], f[STEP], f[2 * STEP], f[3 * STEP]};
            }
        } else {
            float total[MATCH_BLOCK];
            for (int k = 0; k < MATCH_BLOCK; k++)
                total[k] = x1 + k >= 0 && x1 + k < width
                               ? totals[(size_t)(x1 + k) * MATCH_BLOCK + k]
                               : infinity;
            memcpy(sum, total, sizeof total);
        }
        decide(sum, d0, count, wta2 + x, nullptr);
    }
}

// The pixels of a block, with or without their seconds and image 2's view
// (constants, so that each way is compiled on its own).
template <bool SECONDS, bool IMAGE2>
__attribute__((always_inline)) static inline void
slice_pixels(const match_block *block, const int *pixel_vert, const float *table, int count,
             match_wta *wta, float *second, match_wta *wta2, float *totals)
{
    const int d0 = block->d0, width = block->width;
    const quarter_bytes none = {};
    for (int y = 0; y < block->height; y++) {
        const uint8_t *costs = block->cost1 + (size_t)y * width * MATCH_BLOCK;
        for (int x = 0; x < width; x++) {
            const size_t p = (size_t)y * width + x;
            const float *curve = table + (size_t)pixel_vert[p] * MATCH_BLOCK;
            const uint8_t *own = costs + (size_t)x * MATCH_BLOCK;
            quarter sum[QUARTERS];
            for (int q = 0; q < QUARTERS; q++) {
                quarter c;
                memcpy(&c, curve + 4 * q, sizeof c);
                quarter_bytes o;
                memcpy(&o, own + 4 * q, sizeof o);
                const quarter_ints unknown =
                    __builtin_convertvector(o == (none + MATCH_NO_COST), quarter_ints);
                // Bytes widened to ints first: converted whole, not one by one.
                const quarter mine =
                    unknown ? c
                            : __builtin_convertvector(__builtin_convertvector(o, quarter_ints),
                                                      quarter);
                sum[q] = c + MATCH_OWN_WEIGHT * mine;
            }
            if (IMAGE2)
                memcpy(totals + (size_t)x * MATCH_BLOCK, sum, sizeof sum);
            decide(sum, d0, count, &wta[p], SECONDS ? second + p : nullptr);
        }
        if (IMAGE2)
            image2_row(totals, width, d0, count, wta2 + (size_t)y * width);
    }
}

MATCH_CLONES("avx2", "default")
void match_slice(const match_block *block, const int *pixel_vert, const float *table, int count,
                 match_wta *wta, float *second, match_wta *wta2, float *totals)
{
    if (second != nullptr && wta2 != nullptr)
        slice_pixels<true, true>(block, pixel_vert, table, count, wta, second, wta2, totals);
    else if (second != nullptr)
        slice_pixels<true, false>(block, pixel_vert, table, count, wta, second, nullptr, nullptr);
    else if (wta2 != nullptr)
        slice_pixels<false, true>(block, pixel_vert, table, count, wta, nullptr, wta2, totals);
    else
        slice_pixels<false, false>(block, pixel_vert, table, count, wta, nullptr, nullptr,
                                   nullptr);
}
