// match/match_sum_wta.cpp: match_sum_wta
//
// Whole numbers below 2^15: the sums are exact as floats, which the
// sub-pixel step and the distinctiveness take them as. Sixteen disparities
// a register: the lowest, then the register it is first found in, then the
// lowest away from it.
#include "match/match.h"

#include <algorithm>
#include <cstring>
#include <limits>

typedef int16_t lanes __attribute__((vector_size(2 * MATCH_BLOCK)));
typedef int16_t lanes_at __attribute__((vector_size(2 * MATCH_BLOCK), aligned(2), may_alias));
#define AT(p) (*(const lanes_at *)(p))
#define LEAST(a, b) ((a) < (b) ? (a) : (b))
#define LOWEST_OF(v)                                                                              \
    do {                                                                                          \
        v = LEAST(v, __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4,   \
                                             5, 6, 7));                                           \
        v = LEAST(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2,   \
                                             3));                                                 \
        v = LEAST(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0,   \
                                             1));                                                 \
        v = LEAST(v, __builtin_shufflevector(v, v, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1,   \
                                             0));                                                 \
    } while (0)

MATCH_CLONES("avx2", "default")
void match_sum_wta(const int16_t *sum, size_t nbr_pixels, int count, int stride, int first,
                   match_wta *wta, float *second)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const lanes far = lanes{} + (int16_t)std::numeric_limits<int16_t>::max();
    const lanes index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // The last register's entries past count take no part.
    const lanes past = index + (int16_t)(stride - MATCH_BLOCK) >= (int16_t)count;
    for (size_t p = 0; p < nbr_pixels; p++) {
        const int16_t *s = sum + p * stride;
        lanes m = far;
        for (int j = 0; j < stride; j += MATCH_BLOCK) {
            lanes v = AT(s + j);
            if (j + MATCH_BLOCK == stride)
                v = past ? far : v;
            m = LEAST(m, v);
        }
        LOWEST_OF(m);
        const int16_t best = m[0];
        // The first register holding it, then its place there: a scan of
        // the entries one by one took most of the time.
        int j = 0;
        for (;; j += MATCH_BLOCK) {
            const lanes eq = (lanes)AT(s + j) == best;
            uint64_t words[sizeof eq / 8];
            memcpy(words, &eq, sizeof eq);
            uint64_t any = 0;
            for (uint64_t w : words)
                any |= w;
            if (any != 0)
                break;
        }
        int b = j;
        while (s[b] != best)
            b++;
        match_wta *w = wta + p;
        w->best = best;
        w->below = b > 0 ? s[b - 1] : infinity;
        w->above = b + 1 < count ? s[b + 1] : infinity;
        w->best_d = first + b;
        if (second == nullptr)
            continue;
        lanes away = far;
        for (int j = 0; j < stride; j += MATCH_BLOCK) {
            lanes v = AT(s + j);
            const lanes k = index + (int16_t)j;
            v = k >= (int16_t)(b - 1) && k <= (int16_t)(b + 1) ? far : v;
            if (j + MATCH_BLOCK == stride)
                v = past ? far : v;
            away = LEAST(away, v);
        }
        LOWEST_OF(away);
        second[p] = away[0] == far[0] ? infinity : (float)away[0];
    }
}
