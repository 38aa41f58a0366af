// match/match_sliced_costs.cpp: match_sliced_costs
//
// A strip's own costs are made again block by block (the first round kept
// none: a whole image's would not fit the bound), a row at a time, so that
// the row's costs stay in cache while its sliced costs are made. A row's
// every block first, then each pixel's sliced costs in one go: its stride of
// entries is written whole and in order, past the cache where the processor
// can (the strip is larger than the cache, and its lines need not be read
// before they are written), rather than a block's sixteen entries at a time
// across the row, every one a miss.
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
void match_sliced_costs(const match_images *images, const int *pixel_vert, const int16_t *curves,
                        int first, int count, int stride, int row0, int rows, uint8_t *cost,
                        int16_t *sliced)
{
    const int width = images->width;
    const size_t block_bytes = (size_t)width * MATCH_BLOCK;
    const ulanes none = ulanes{} + MATCH_NO_COST;
    // Each pixel's entries start 32 bytes apart from the strip's start.
    const bool stream = ((uintptr_t)sliced & 15) == 0;
    for (int r = 0; r < rows; r++) {
        const size_t offset = (size_t)(row0 + r) * width;
        const match_images row = match_images_row(images, row0 + r);
        for (int j = 0; j < count; j += MATCH_BLOCK) {
            const int in_block = count - j < MATCH_BLOCK ? count - j : MATCH_BLOCK;
            match_block_cost(&row, first + j, in_block, cost + (size_t)(j / MATCH_BLOCK) * block_bytes);
        }
        int16_t *out = sliced + (size_t)r * width * stride;
        const int *vert = pixel_vert + offset;
        for (int x = 0; x < width; x++) {
            const int16_t *curve = curves + (size_t)vert[x] * stride;
            const uint8_t *own_cost = cost + (size_t)x * MATCH_BLOCK;
            int16_t *to = out + (size_t)x * stride;
            for (int j = 0; j < count; j += MATCH_BLOCK, own_cost += block_bytes) {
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
    }
#ifdef MATCH_HAVE_STREAM
    // The streamed lines are in memory before anyone reads them.
    if (stream)
        _mm_sfence();
#endif
}
