// match/match_sliced_costs.cpp: match_sliced_costs
//
// Each pixel's stride of entries is written whole and in order, past the
// cache where the processor can (a strip's rows are larger than the cache,
// and its lines need not be read before they are written).
#include "match/match.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MATCH_HAVE_STREAM 1
#endif

typedef int16_t lanes __attribute__((vector_size(2 * MATCH_BLOCK)));
typedef uint16_t ulanes __attribute__((vector_size(2 * MATCH_BLOCK)));

__attribute__((always_inline)) static inline void put(int16_t *to, const lanes &s, bool stream)
{
#ifdef MATCH_HAVE_STREAM
    if (stream) {
        __m128i half[2];
        memcpy(half, &s, sizeof s);
        _mm_stream_si128((__m128i *)to, half[0]);
        _mm_stream_si128((__m128i *)to + 1, half[1]);
        return;
    }
#endif
    memcpy(to, &s, sizeof s);
}

MATCH_CLONES("avx2", "default")
void match_sliced_costs(const int *pixel_vert, int width, const int16_t *curves, int vert0,
                        const uint8_t *cost, int count, int stride, int16_t *sliced)
{
    const ulanes none = ulanes{} + MATCH_NO_COST;
    // Each pixel's entries start 32 bytes apart from the row's start.
    const bool stream = ((uintptr_t)sliced & 15) == 0;
    for (int x = 0; x < width; x++) {
        const int16_t *curve = curves + (size_t)(pixel_vert[x] - vert0) * stride;
        const uint8_t *own_cost = cost + (size_t)x * stride;
        int16_t *to = sliced + (size_t)x * stride;
        for (int j = 0; j < count; j += MATCH_BLOCK, own_cost += MATCH_BLOCK) {
            typedef uint8_t bytes __attribute__((vector_size(MATCH_BLOCK)));
            bytes b;
            memcpy(&b, own_cost, sizeof b);
            const ulanes c = __builtin_convertvector(b, ulanes);
            // At most 254 * 154: within 16 bits unsigned.
            const ulanes own = c == none ? ulanes{} + (uint16_t)MATCH_OWN_OUTSIDE
                                         : (ulanes)((c * (uint16_t)MATCH_OWN_Q6) >> 6);
            lanes s;
            memcpy(&s, curve + j, sizeof s);
            s += (lanes)own;
            put(to + j, s, stream);
        }
    }
#ifdef MATCH_HAVE_STREAM
    // The streamed lines are in memory before anyone reads them.
    if (stream)
        _mm_sfence();
#endif
}
