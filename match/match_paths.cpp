// match/match_paths.cpp: match_paths
//
// Sixteen disparities a register (one AVX2 register, two SSE2 ones), in
// 16-bit costs: a path's step is a few vector minima per register. The
// previous pixel's costs sit in a slot with MATCH_BLOCK far entries on
// either side, so that d - 1 and d + 1 have blocks beside them at the
// range's ends too; the entries past the range are set far on every step, so that they
// neither win a minimum nor reach a neighbour below P2's bound. A path's
// first pixel steps from a slot of zeros: its cost is then the sliced one.
#include "match/match.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

typedef int16_t lanes __attribute__((vector_size(2 * MATCH_BLOCK)));
// The same, loaded and stored anywhere: no function of this width is called
// or returned from, which the baseline build would pass on the stack.
typedef int16_t lanes_at __attribute__((vector_size(2 * MATCH_BLOCK), aligned(2), may_alias));
#define AT(p) (*(lanes_at *)(p))
#define LEAST(a, b) ((a) < (b) ? (a) : (b))

// Whether two pixels differ by an edge's worth in some channel.
static inline bool edge(const uint8_t *a, const uint8_t *b)
{
    for (int c = 0; c < 3; c++)
        if (std::abs(a[c] - b[c]) >= MATCH_EDGE)
            return true;
    return false;
}

// One step of a path at a pixel: its costs `a`, the previous pixel's `prev`
// (the data of a slot) and their lowest; writes the path's costs into `out`
// and into `sum` (ADD: `sum_in` plus them), and returns their lowest.
template <bool ADD>
__attribute__((always_inline)) static inline int step(const int16_t *a, const int16_t *prev,
                                                      int lowest_prev, bool across_edge,
                                                      int stride, lanes past, int16_t *out,
                                                      const int16_t *sum_in, int16_t *sum)
{
    const int p1 = across_edge ? MATCH_P1 / MATCH_EDGE_DIVISOR : MATCH_P1;
    const int p2 = across_edge ? MATCH_P2 / MATCH_EDGE_DIVISOR : MATCH_P2;
    const lanes one = lanes{} + (int16_t)p1, jump = lanes{} + (int16_t)(lowest_prev + p2),
                base = lanes{} + (int16_t)lowest_prev, far = lanes{} + (int16_t)MATCH_PATH_FAR;
    lanes lowest = far;
    // The previous pixel's costs a block at a time, as they were stored, and
    // d - 1 and d + 1 shuffled in from the blocks beside: a load across two
    // blocks just stored (the horizontal paths' previous pixel) waited for
    // both stores to reach the cache.
    lanes below = AT(prev - MATCH_BLOCK), here = AT(prev);
    for (int j = 0; j < stride; j += MATCH_BLOCK) {
        const lanes above = AT(prev + j + MATCH_BLOCK);
        const lanes minus = __builtin_shufflevector(below, here, 15, 16, 17, 18, 19, 20, 21, 22,
                                                    23, 24, 25, 26, 27, 28, 29, 30);
        const lanes plus = __builtin_shufflevector(here, above, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                   11, 12, 13, 14, 15, 16);
        const lanes beside = LEAST(minus, plus) + one;
        const lanes stay = LEAST(here, beside);
        lanes l = (lanes)AT(a + j) + (LEAST(stay, jump) - base);
        if (j + MATCH_BLOCK == stride)
            l = past ? far : l;
        AT(out + j) = l;
        lowest = LEAST(lowest, l);
        AT(sum + j) = ADD ? (lanes)AT(sum_in + j) + l : l;
        below = here;
        here = above;
    }
    // The lowest of sixteen.
    lowest = LEAST(lowest, __builtin_shufflevector(lowest, lowest, 8, 9, 10, 11, 12, 13, 14, 15,
                                                   0, 1, 2, 3, 4, 5, 6, 7));
    lowest = LEAST(lowest, __builtin_shufflevector(lowest, lowest, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5,
                                                   6, 7, 0, 1, 2, 3));
    lowest = LEAST(lowest, __builtin_shufflevector(lowest, lowest, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3,
                                                   0, 1, 2, 3, 0, 1));
    lowest = LEAST(lowest, __builtin_shufflevector(lowest, lowest, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0,
                                                   1, 0, 1, 0, 1, 0));
    return lowest[0];
}

MATCH_CLONES("avx2", "default")
void match_paths(const match_strip *strip, int16_t *work, int16_t *sum)
{
    const int width = strip->width, stride = strip->stride;
    const size_t slot = (size_t)stride + 2 * MATCH_BLOCK;
    if (width <= 0 || strip->out_rows <= 0)
        return;
    // Rows of slots: the previous and the current row of a vertical path.
    // Then the zero slot, each row's lowest, a pixel's scratch and a row's
    // four sums.
    int16_t *rows[2] = {work, work + (size_t)width * slot};
    int16_t *zero = work + 2 * (size_t)width * slot;
    int16_t *row_lowest[2] = {zero + slot, zero + slot + width};
    for (size_t s = 0; s <= 2 * (size_t)width; s++) {
        int16_t *w = work + s * slot;
        std::fill(w, w + MATCH_BLOCK, (int16_t)MATCH_PATH_FAR);
        std::fill(w + MATCH_BLOCK, w + MATCH_BLOCK + stride, (int16_t)0);
        std::fill(w + MATCH_BLOCK + stride, w + slot, (int16_t)MATCH_PATH_FAR);
    }
    const int16_t *zeros = zero + MATCH_BLOCK;
    // Where a path's costs go on rows whose sums are not wanted.
    int16_t *scratch = row_lowest[1] + width;
    int16_t *row_sums = scratch + stride;
    lanes past;
    for (int k = 0; k < MATCH_BLOCK; k++)
        past[k] = stride - MATCH_BLOCK + k >= strip->count ? -1 : 0;
    const size_t pixel = stride;
    auto cost_at = [&](int r, int x) {
        const int row = strip->ring > 0 ? (strip->ring_first + r) % strip->ring : r;
        return strip->sliced + ((size_t)row * width + x) * pixel;
    };
    auto rgb_at = [&](int r, int x) { return strip->rgb + 3 * ((size_t)r * width + x); };
    auto sum_at = [&](int r, int x) {
        return sum + ((size_t)(r - strip->out_first) * width + x) * pixel;
    };
    const int out_end = strip->out_first + strip->out_rows;

    // Down the strip: a row's +y step and its +x step side by side, then its
    // -x steps while the row is still in cache. The +y path's slots of the
    // row before serve the horizontal paths once the step at their column
    // has read them. The sums are whole numbers below 2^15 (see match.h):
    // the order they are added in does not matter.
    int which = 0;
    for (int r = 0; r < out_end; r++, which ^= 1) {
        int16_t *cur = rows[which] + MATCH_BLOCK, *prev = rows[which ^ 1] + MATCH_BLOCK;
        int16_t *lowest_cur = row_lowest[which], *lowest_prev = row_lowest[which ^ 1];
        const bool wanted = r >= strip->out_first;
        if (!wanted) {
            for (int x = 0; x < width; x++)
                lowest_cur[x] = (int16_t)(
                    r == 0 ? step<false>(cost_at(r, x), zeros, 0, false, stride, past,
                                         cur + (size_t)x * slot, scratch, scratch)
                           : step<false>(cost_at(r, x), prev + (size_t)x * slot, lowest_prev[x],
                                         edge(rgb_at(r, x), rgb_at(r - 1, x)), stride, past,
                                         cur + (size_t)x * slot, scratch, scratch));
            continue;
        }
        int lowest = 0;
        for (int x = 0; x < width; x++) {
            const int16_t *a = cost_at(r, x);
            int16_t *s = sum_at(r, x);
            lowest_cur[x] = (int16_t)(
                r == 0 ? step<false>(a, zeros, 0, false, stride, past, cur + (size_t)x * slot, s, s)
                       : step<false>(a, prev + (size_t)x * slot, lowest_prev[x],
                                     edge(rgb_at(r, x), rgb_at(r - 1, x)), stride, past,
                                     cur + (size_t)x * slot, s, s));
            lowest = x == 0 ? step<true>(a, zeros, 0, false, stride, past, prev, s, s)
                            : step<true>(a, prev + (size_t)(x - 1) * slot, lowest,
                                         edge(rgb_at(r, x), rgb_at(r, x - 1)), stride, past,
                                         prev + (size_t)x * slot, s, s);
        }
        lowest = step<true>(cost_at(r, width - 1), zeros, 0, false, stride, past,
                            prev + (size_t)(width - 1) * slot, sum_at(r, width - 1),
                            sum_at(r, width - 1));
        for (int x = width - 2; x >= 0; x--)
            lowest = step<true>(cost_at(r, x), prev + (size_t)(x + 1) * slot, lowest,
                                edge(rgb_at(r, x), rgb_at(r, x + 1)), stride, past,
                                prev + (size_t)x * slot, sum_at(r, x), sum_at(r, x));
    }

    // Up the strip from its last row: -y. With winners asked for, a wanted
    // row's four paths are summed in a row of their own, which stays in
    // cache for its winners and is never written back to the strip's (a
    // sixth of the paths' memory traffic); else into the strip's sums.
    which = 0;
    for (int r = strip->rows - 1; r >= strip->out_first; r--, which ^= 1) {
        int16_t *cur = rows[which] + MATCH_BLOCK, *prev = rows[which ^ 1] + MATCH_BLOCK;
        int16_t *lowest_cur = row_lowest[which], *lowest_prev = row_lowest[which ^ 1];
        const bool wanted = r < out_end;
        int16_t *total = !wanted ? nullptr : strip->wta != nullptr ? row_sums : sum_at(r, 0);
        for (int x = 0; x < width; x++) {
            int16_t *out = cur + (size_t)x * slot;
            const bool first = r == strip->rows - 1;
            const int16_t *before = first ? zeros : prev + (size_t)x * slot;
            const int lowest_before = first ? 0 : lowest_prev[x];
            const bool e = !first && edge(rgb_at(r, x), rgb_at(r + 1, x));
            lowest_cur[x] = (int16_t)(
                wanted ? step<true>(cost_at(r, x), before, lowest_before, e, stride, past, out,
                                    sum_at(r, x), total + (size_t)x * pixel)
                       : step<false>(cost_at(r, x), before, lowest_before, e, stride, past, out,
                                     scratch, scratch));
        }
        if (wanted && strip->wta != nullptr) {
            const size_t at = (size_t)(r - strip->out_first) * width;
            match_sum_wta(row_sums, (size_t)width, strip->count, stride, strip->first,
                          strip->wta + at, strip->second != nullptr ? strip->second + at : nullptr);
        }
    }
}
