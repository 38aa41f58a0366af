// match/match_block_cost.cpp: match_block_cost
//
// Where a pixel's sixteen matches all lie in image 2, a processor with AVX2
// takes eight at a time: image 2's census words and colours are contiguous
// (in reverse), the census distance is a table of nibble counts, its term
// is looked up by byte shuffles and the colour's in a table widened to 32
// bits. One with AVX-512's byte permutes and 64-bit popcount takes all
// sixteen at once, a row at a time, the sides and a short last block too.
// The bytes are those of the plain code.
#include "match/match.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MATCH_HAVE_AVX2 1
#endif

static inline int absolute(int v)
{
    return v < 0 ? -v : v;
}

__attribute__((always_inline)) static inline void
costs_of(const match_images *images, size_t p, size_t row, int x, int d0, int k_lo, int k_hi,
         uint8_t *out)
{
    const uint64_t c1 = images->census1[p];
    const uint8_t *rgb1 = images->rgb1 + 3 * p;
    for (int k = k_lo; k <= k_hi; k++) {
        const size_t q = row + (x - d0 - k);
        const uint8_t *rgb2 = images->rgb2 + 3 * q;
        const int h = __builtin_popcountll(c1 ^ images->census2[q]);
        const int s = absolute(rgb1[0] - rgb2[0]) + absolute(rgb1[1] - rgb2[1]) +
                      absolute(rgb1[2] - rgb2[2]);
        out[k] = (uint8_t)(images->tables->census[h] + images->tables->colour[s]);
    }
}

#ifdef MATCH_HAVE_AVX2
// Census distances of c1 to the four words ending at `last`, in reverse
// order, as 64-bit lanes.
__attribute__((target("avx2"))) static inline __m256i distances4(__m256i c1, const uint64_t *last)
{
    const __m256i nibbles = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                                             1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0f);
    __m256i w = _mm256_loadu_si256((const __m256i *)(last - 3));
    w = _mm256_xor_si256(_mm256_permute4x64_epi64(w, 0x1b), c1);
    const __m256i bits =
        _mm256_add_epi8(_mm256_shuffle_epi8(nibbles, _mm256_and_si256(w, low)),
                        _mm256_shuffle_epi8(nibbles, _mm256_and_si256(_mm256_srli_epi16(w, 4), low)));
    return _mm256_sad_epu8(bits, _mm256_setzero_si256());
}

// Entries 0..15 of a pixel whose matches x - d0 - k all lie in image 2; the
// entries from `count` on hold MATCH_NO_COST.
__attribute__((target("avx2"))) static void costs16(const match_images *images, size_t p,
                                                    size_t q0, int count, uint8_t *out)
{
    const uint8_t *census_table = images->tables->census;
    const int *colour_table = images->tables->colour_ints;
    __m256i census_rows[4];
    for (int t = 0; t < 4; t++)
        census_rows[t] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128((const __m128i *)(census_table + 16 * t)));
    const __m256i c1 = _mm256_set1_epi64x((long long)images->census1[p]);
    const uint8_t *rgb1 = images->rgb1 + 3 * p;
    const __m256i r1 = _mm256_set1_epi32(rgb1[0]), g1 = _mm256_set1_epi32(rgb1[1]),
                  b1 = _mm256_set1_epi32(rgb1[2]), byte = _mm256_set1_epi32(0xff);
    const __m256i spread = _mm256_setr_epi8(13, 14, 15, -1, 10, 11, 12, -1, 7, 8, 9, -1, 4, 5, 6, -1,
                                            9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1);
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    for (int half = 0; half < 2; half++) {
        const size_t q = q0 - 8 * half;
        const __m256i a = distances4(c1, images->census2 + q);
        const __m256i b = distances4(c1, images->census2 + q - 4);
        const __m256i h = _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(a, even),
                                                    _mm256_permutevar8x32_epi32(b, even), 0x20);
        // Pixels q - 7 .. q are 24 bytes: q - 3 .. q (k = 0..3) in the low
        // half, q - 7 .. q - 4 in the high one, each widened to an int.
        const uint8_t *from = images->rgb2 + 3 * (q - 7);
        const __m256i c = _mm256_shuffle_epi8(
            _mm256_set_m128i(_mm_loadu_si128((const __m128i *)from),
                             _mm_loadu_si128((const __m128i *)(from + 8))),
            spread);
        const __m256i s = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(_mm256_and_si256(c, byte), r1)),
                             _mm256_abs_epi32(_mm256_sub_epi32(
                                 _mm256_and_si256(_mm256_srli_epi32(c, 8), byte), g1))),
            _mm256_abs_epi32(
                _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(c, 16), byte), b1)));
        // The census term from its 49 entries as four tables of 16 bytes,
        // chosen by the distance's high bits.
        __m256i term = _mm256_shuffle_epi8(census_rows[0], h);
        for (int t = 1; t < 4; t++)
            term = _mm256_blendv_epi8(term, _mm256_shuffle_epi8(census_rows[t], h),
                                      _mm256_cmpgt_epi32(h, _mm256_set1_epi32(16 * t - 1)));
        const __m256i cost = _mm256_add_epi32(_mm256_and_si256(term, byte),
                                              _mm256_i32gather_epi32(colour_table, s, 4));
        const __m256i words = _mm256_packus_epi32(cost, cost);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const int lo = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const int hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        memcpy(out + 8 * half, &lo, 4);
        memcpy(out + 8 * half + 4, &hi, 4);
    }
    if (count < MATCH_BLOCK)
        memset(out + count, MATCH_NO_COST, MATCH_BLOCK - count);
}

// With AVX-512 (byte permutes, the popcount of 64-bit lanes and byte dot
// products), a pixel's sixteen matches at once, each permute also turning the
// lanes (image 2's pixels, x rising) into the order of k: both census words'
// distances by one popcount each, gathered by one permute and looked up by
// another in the term's 49 entries; image 2's colours spread to one pixel a
// 32-bit lane, the absolute differences summed by one dot product with ones
// and narrowed with saturation, and the colour term looked up from its
// first 256 entries (used only where the rest repeat the last, match_tables
// saying from where: a sum that saturated is 255 or more). Near the sides
// the loads are masked to the matches inside image 2, and every entry
// outside it or past the block's count is set to MATCH_NO_COST, so that one
// kernel takes the whole row.
constexpr int WIDE_COLOURS = 256;
#define MATCH_WIDEST "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vpopcntdq,avx512vnni"

// Entry k is image 2's pixel x - d0 - k, lane j = 15 - k of the loads: the
// byte of its census distance among the two popcounts' 128, and its colour's
// three bytes among the 48 loaded (the fourth byte of each lane zeroed).
struct wide_layout {
    uint8_t gather[64], pixels[64];
};
static constexpr wide_layout make_layout()
{
    wide_layout l = {};
    for (int k = 0; k < 16; k++) {
        l.gather[k] = (uint8_t)(8 * (15 - k));
        for (int c = 0; c < 3; c++)
            l.pixels[4 * k + c] = (uint8_t)(3 * (15 - k) + c);
    }
    return l;
}
alignas(64) static constexpr wide_layout LAYOUT = make_layout();
constexpr __mmask64 COLOUR_BYTES = 0x7777777777777777ULL;

struct wide_registers {
    __m512i census_term, colour0, colour1, colour2, colour3, gather, pixels, ones;
    __m128i none;
};

// GCC 12's AVX-512 headers pass an undefined vector where no lane of it is
// kept, and then warn that it may be uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Pixel p's sixteen costs; `census2` and `rgb2` at image 2's pixel
// x - d0 - 15 (lane 0). With BORDER only the lanes `inside` are read; the
// entries k outside `keep` hold MATCH_NO_COST.
template <bool BORDER>
__attribute__((target(MATCH_WIDEST), always_inline)) static inline void
costs16_at(const wide_registers &r, const match_images *images, size_t p,
           const uint64_t *census2, const uint8_t *rgb2, __mmask16 inside, __mmask64 inside_bytes,
           __mmask16 keep, uint8_t *out)
{
    const __m512i c1 = _mm512_set1_epi64((long long)images->census1[p]);
    const __m512i words_lo = BORDER ? _mm512_maskz_loadu_epi64((__mmask8)inside, census2)
                                    : _mm512_loadu_si512(census2);
    const __m512i words_hi = BORDER ? _mm512_maskz_loadu_epi64((__mmask8)(inside >> 8), census2 + 8)
                                    : _mm512_loadu_si512(census2 + 8);
    const __m512i lo = _mm512_popcnt_epi64(_mm512_xor_si512(words_lo, c1));
    const __m512i hi = _mm512_popcnt_epi64(_mm512_xor_si512(words_hi, c1));
    const __m512i h = _mm512_permutex2var_epi8(lo, r.gather, hi);
    const __m128i census = _mm512_castsi512_si128(_mm512_permutexvar_epi8(h, r.census_term));

    const __m512i mine =
        _mm512_broadcastd_epi32(_mm_maskz_loadu_epi8((__mmask16)7, images->rgb1 + 3 * p));
    const __m512i theirs = _mm512_maskz_permutexvar_epi8(
        COLOUR_BYTES, r.pixels, _mm512_maskz_loadu_epi8(inside_bytes, rgb2));
    const __m512i diff =
        _mm512_sub_epi8(_mm512_max_epu8(mine, theirs), _mm512_min_epu8(mine, theirs));
    const __m128i sum = _mm512_cvtusepi32_epi8(
        _mm512_dpbusd_epi32(_mm512_setzero_si512(), diff, r.ones));
    const __m512i s512 = _mm512_castsi128_si512(sum);
    const __m128i low_term =
        _mm512_castsi512_si128(_mm512_permutex2var_epi8(r.colour0, s512, r.colour1));
    const __m128i high_term =
        _mm512_castsi512_si128(_mm512_permutex2var_epi8(r.colour2, s512, r.colour3));
    const __m128i colour = _mm_mask_blend_epi8(_mm_movepi8_mask(sum), low_term, high_term);
    _mm_storeu_si128((__m128i *)out, _mm_mask_add_epi8(r.none, keep, census, colour));
}

// Every row of the block: the columns whose sixteen matches all lie in image
// 2 without masks, the others with them (or filled, where none does).
__attribute__((target(MATCH_WIDEST))) static void costs16_rows(const match_images *images,
                                                               int d0, int count, uint8_t *cost1,
                                                               size_t pitch)
{
    const int width = images->width;
    const match_tables *t = images->tables;
    wide_registers r;
    r.census_term = _mm512_loadu_si512(t->census);
    r.colour0 = _mm512_loadu_si512(t->colour);
    r.colour1 = _mm512_loadu_si512(t->colour + 64);
    r.colour2 = _mm512_loadu_si512(t->colour + 128);
    r.colour3 = _mm512_loadu_si512(t->colour + 192);
    r.gather = _mm512_load_si512(LAYOUT.gather);
    r.pixels = _mm512_load_si512(LAYOUT.pixels);
    r.ones = _mm512_set1_epi8(1);
    r.none = _mm_set1_epi8((char)MATCH_NO_COST);
    // Lane j is k = 15 - j: the block's disparities are the lanes from
    // MATCH_BLOCK - count on.
    const int j_block = MATCH_BLOCK - count;
    const __mmask16 in_block = (__mmask16)((1u << count) - 1);
    const int x_from = std::clamp(d0 + MATCH_BLOCK - 1, 0, width);
    const int x_to = std::clamp(width + d0, x_from, width);  // one past the last
    for (int y = 0; y < images->height; y++) {
        const size_t row = (size_t)y * width;
        for (int x = 0; x < width; x++) {
            const size_t p = row + x;
            // Image 2's column of lane 0, x - d0 - 15 (whatever its sign).
            const long long first = (long long)x - d0 - (MATCH_BLOCK - 1);
            const uint64_t *census2 = images->census2 + (long long)row + first;
            const uint8_t *rgb2 = images->rgb2 + 3 * ((long long)row + first);
            if (x >= x_from && x < x_to) {
                costs16_at<false>(r, images, p, census2, rgb2, 0xffff, 0xffffffffffffULL,
                                  in_block, cost1 + p * pitch);
                continue;
            }
            const int j_lo = (int)std::max<long long>(std::max(0, j_block), -first);
            const int j_hi = (int)std::min<long long>(MATCH_BLOCK - 1, width - 1 - first);
            if (j_lo > j_hi) {
                memset(cost1 + p * pitch, MATCH_NO_COST, MATCH_BLOCK);
                continue;
            }
            const __mmask16 inside = (__mmask16)(((1u << (j_hi + 1)) - 1) & ~((1u << j_lo) - 1));
            const __mmask64 inside_bytes =
                ((1ULL << (3 * j_hi + 3)) - 1) & ~((1ULL << (3 * j_lo)) - 1);
            // The same entries in the order of k: 15 - j_hi .. 15 - j_lo.
            const __mmask16 keep = (__mmask16)(((1u << (16 - j_lo)) - 1) &
                                               ~((1u << (15 - j_hi)) - 1));
            costs16_at<true>(r, images, p, census2, rgb2, inside, inside_bytes, keep,
                             cost1 + p * pitch);
        }
    }
}
#pragma GCC diagnostic pop
#endif

// Built twice, the processor choosing at load time: with the popcount
// instruction where it has one, and for the baseline instruction set, where
// the census distance is a library call. Both give the same bytes.
MATCH_CLONES("popcnt", "default")
void match_block_cost(const match_images *images, int d0, int count, uint8_t *cost1,
                      size_t pitch)
{
    const int width = images->width;
#ifdef MATCH_HAVE_AVX2
    if (images->widest >= MATCH_AVX512 &&
        images->tables->colour_flat_from <= WIDE_COLOURS - 1 &&
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("avx512vnni")) {
        costs16_rows(images, d0, count, cost1, pitch);
        return;
    }
    const bool wide = images->widest >= MATCH_AVX2 && __builtin_cpu_supports("avx2");
#endif
    for (int y = 0; y < images->height; y++) {
        const size_t row = (size_t)y * width;
        for (int x = 0; x < width; x++) {
            const size_t p = row + x;
            uint8_t *out = cost1 + p * pitch;
            // Disparities whose match x - d lies in image 2.
            int k_lo = x - width + 1 - d0, k_hi = x - d0;
#ifdef MATCH_HAVE_AVX2
            if (wide && k_lo <= 0 && k_hi >= MATCH_BLOCK - 1) {
                costs16(images, p, row + (x - d0), count, out);
                continue;
            }
#endif
            // Filled here rather than over the whole block at once: the line is
            // written next anyway, and the block is not passed over twice.
            memset(out, MATCH_NO_COST, MATCH_BLOCK);
            if (k_lo < 0)
                k_lo = 0;
            if (k_hi > count - 1)
                k_hi = count - 1;
            costs_of(images, p, row, x, d0, k_lo, k_hi, out);
        }
    }
}
