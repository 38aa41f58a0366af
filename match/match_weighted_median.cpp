// match/match_weighted_median.cpp: match_weighted_median
//
// A pixel's neighbours across a colour edge mostly lie on another surface:
// they vote little, so that the median keeps a thin object's disparity and
// does not round its corners. The weights are whole numbers, summed exactly
// in any order; the half is compared doubled. Where the whole window lies in
// the image, a chunk of pixels side by side is taken at once, a pixel a
// vector lane, through a fixed sorting network: no branch.
#include "match/match.h"
#include "main/owned.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

constexpr int CHUNK = 16;

// Batcher's odd-even merge sort of 32 keeps 140 of its 191 compare-exchanges
// for 25 values: the others meet only the seven places past them, which
// would hold values above all.
struct network {
    unsigned char pair[140][2];
    int size;
};

static network sorting_network()
{
    network net = {};
    const int n = 32;
    for (int p = 1; p < n; p <<= 1)
        for (int k = p; k >= 1; k >>= 1)
            for (int j = k % p; j + k < n; j += 2 * k)
                for (int i = 0; i < std::min(k, n - j - k); i++)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < 25) {
                        net.pair[net.size][0] = (unsigned char)(i + j);
                        net.pair[net.size][1] = (unsigned char)(i + j + k);
                        net.size++;
                    }
    return net;
}

// The colours of the rows a band's windows reach, a plane a channel, so that
// sixteen neighbours' channels load side by side.
struct planes {
    const uint8_t *c[3];
    int row0;  // the image's row of the planes' first
};

// Inlined, so that it is built for each instruction set its caller is. The
// values are sorted with their weights; the least whose cumulative weight
// reaches half wins (ties of value sort either way and give the same). A
// whole chunk reads its lanes straight; a short one repeats its first
// pixel in the lanes past it.
template <bool WHOLE>
__attribute__((always_inline)) static inline void
chunk_of(int width, const float *in, const planes *rgb, const int *weight, const network *net,
         int x0, int count, int y, float *out)
{
    float value[25][CHUNK];
    int vote[25][CHUNK], total[CHUNK] = {};
    const size_t centre = (size_t)(y - rgb->row0) * width + x0;
    for (int k = 0; k < 25; k++) {
        const size_t row = (size_t)(y + k / 5 - 2) * width + x0 + k % 5 - 2;
        const size_t there = (size_t)(y + k / 5 - 2 - rgb->row0) * width + x0 + k % 5 - 2;
        for (int i = 0; i < CHUNK; i++) {
            const int x = WHOLE || i < count ? i : 0;
            int diff = 0;
            for (int ch = 0; ch < 3; ch++)
                diff = std::max(diff, std::abs(rgb->c[ch][there + x] - rgb->c[ch][centre + x]));
            value[k][i] = in[row + x];
            vote[k][i] = weight[diff];
            total[i] += vote[k][i];
        }
    }
    for (int e = 0; e < net->size; e++) {
        float *va = value[net->pair[e][0]], *vb = value[net->pair[e][1]];
        int *wa = vote[net->pair[e][0]], *wb = vote[net->pair[e][1]];
        for (int i = 0; i < CHUNK; i++) {
            const bool swap = vb[i] < va[i];
            const float lo = swap ? vb[i] : va[i], hi = swap ? va[i] : vb[i];
            const int wlo = swap ? wb[i] : wa[i], whi = swap ? wa[i] : wb[i];
            va[i] = lo;
            vb[i] = hi;
            wa[i] = wlo;
            wb[i] = whi;
        }
    }
    float best[CHUNK];
    int cumulative[CHUNK] = {};
    for (int i = 0; i < CHUNK; i++)
        best[i] = value[24][i];
    for (int k = 23; k >= 0; k--)
        for (int i = 0; i < CHUNK; i++) {
            // The weight at or below value k is the total less what lies above it.
            cumulative[i] += vote[k + 1][i];
            best[i] = 2 * (total[i] - cumulative[i]) >= total[i] ? value[k][i] : best[i];
        }
    for (int i = 0; i < count; i++)
        out[(size_t)y * width + x0 + i] = best[i];
}

MATCH_CLONES("avx2", "default")
void match_weighted_median(int width, int height, const float *in, const uint8_t *rgb,
                           int row0, int row1, float *out)
{
    int weight[256];
    for (int c = 0; c < 256; c++)
        weight[c] = (int)std::lround(1024.0 * std::exp(-c / 20.0));
    static const network net = sorting_network();
    row0 = std::max(row0, 0);
    row1 = std::min(row1, height);
    if (row0 >= row1 || width <= 0)
        return;
    const int p0 = std::max(row0 - 2, 0), p1 = std::min(row1 + 2, height);
    const size_t plane = (size_t)(p1 - p0) * width;
    owned<uint8_t> split = owned_malloc<uint8_t>(3 * plane);
    for (size_t q = 0; q < plane; q++)
        for (int ch = 0; ch < 3; ch++)
            split[ch * plane + q] = rgb[3 * ((size_t)p0 * width + q) + ch];
    const planes split_rgb = {{split.get(), split.get() + plane, split.get() + 2 * plane}, p0};
    for (int y = row0; y < row1; y++) {
        const int y0 = std::max(y - 2, 0), y1 = std::min(y + 2, height - 1);
        const bool inner_row = y >= 2 && y + 2 < height && width >= 5;
        for (int x = 0; x < width; x++) {
            if (inner_row && x == 2) {
                for (; x + CHUNK <= width - 2; x += CHUNK)
                    chunk_of<true>(width, in, &split_rgb, weight, &net, x, CHUNK, y, out);
                if (x < width - 2)
                    chunk_of<false>(width, in, &split_rgb, weight, &net, x, width - 2 - x, y,
                                    out);
                x = width - 2;
            }
            const int x0 = std::max(x - 2, 0), x1 = std::min(x + 2, width - 1);
            const uint8_t *c = rgb + 3 * ((size_t)y * width + x);
            float value[25];
            int vote[25], n = 0, total = 0;
            for (int j = y0; j <= y1; j++)
                for (int i = x0; i <= x1; i++) {
                    const size_t q = (size_t)j * width + i;
                    const uint8_t *o = rgb + 3 * q;
                    const int diff = std::max({std::abs(o[0] - c[0]), std::abs(o[1] - c[1]),
                                               std::abs(o[2] - c[2])});
                    const float v = in[q];
                    const int w = weight[diff];
                    total += w;
                    // Kept in increasing order of value as they come.
                    int k = n++;
                    for (; k > 0 && value[k - 1] > v; k--) {
                        value[k] = value[k - 1];
                        vote[k] = vote[k - 1];
                    }
                    value[k] = v;
                    vote[k] = w;
                }
            int k = 0;
            for (int cumulative = vote[0]; 2 * cumulative < total; cumulative += vote[++k]) {
            }
            out[(size_t)y * width + x] = value[k];
        }
    }
}
