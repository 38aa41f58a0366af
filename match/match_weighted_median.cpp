// match/match_weighted_median.cpp: match_weighted_median
//
// A pixel's neighbours across a colour edge mostly lie on another surface:
// they vote little, so that the median keeps a thin object's disparity and
// does not round its corners. The weights are whole numbers, summed exactly
// in any order; the half is compared doubled. Where the whole window lies in
// the image, a chunk of pixels side by side is taken at once, a pixel a
// vector lane: no branch.
#include "match/match.h"
#include "main/owned.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

constexpr int CHUNK = 16;

// The colours of the rows a band's windows reach, a plane a channel, so that
// sixteen neighbours' channels load side by side.
struct planes {
    const uint8_t *c[3];
    int row0;  // the image's row of the planes' first
};

// A chunk of pixels side by side, a pixel a lane: a whole chunk reads its
// lanes straight, a short one repeats its first pixel in the lanes past it.
// Each value's weight at or below it, against every value, gives the least
// whose weight reaches half, all in registers (a sorting network moved
// every pair of values and weights through memory at each of its steps).
// Built for each instruction set apart, eight lanes at a time: inlined in
// its caller, or sixteen lanes wide, it was taken lane by lane, and where
// registers are sixteen wide they were no faster.
MATCH_CLONES("avx512f", "avx2", "default")
static void chunk_of(int width, const float *in, const planes *rgb, const int *weight, int x0,
                     int count, int y, float *out)
{
    constexpr int L = 8;
    typedef uint8_t bytes __attribute__((vector_size(CHUNK)));
    typedef float lanes_f __attribute__((vector_size(4 * L)));
    typedef int32_t lanes_i __attribute__((vector_size(4 * L)));
    float value[25][CHUNK];
    int vote[25][CHUNK], total[CHUNK] = {};
    const size_t centre = (size_t)(y - rgb->row0) * width + x0;
    for (int k = 0; k < 25; k++) {
        const size_t row = (size_t)(y + k / 5 - 2) * width + x0 + k % 5 - 2;
        const size_t there = (size_t)(y + k / 5 - 2 - rgb->row0) * width + x0 + k % 5 - 2;
        uint8_t diff[CHUNK];
        if (count == CHUNK) {
            bytes most = {};
            for (int ch = 0; ch < 3; ch++) {
                bytes a, b;
                memcpy(&a, rgb->c[ch] + there, sizeof a);
                memcpy(&b, rgb->c[ch] + centre, sizeof b);
                const bytes d = (a > b) ? a - b : b - a;
                most = most > d ? most : d;
            }
            memcpy(diff, &most, sizeof diff);
            memcpy(value[k], in + row, sizeof value[k]);
        } else
            for (int i = 0; i < CHUNK; i++) {
                const int x = i < count ? i : 0;
                int d = 0;
                for (int ch = 0; ch < 3; ch++)
                    d = std::max(d, std::abs(rgb->c[ch][there + x] - rgb->c[ch][centre + x]));
                diff[i] = (uint8_t)d;
                value[k][i] = in[row + x];
            }
        for (int i = 0; i < CHUNK; i++) {
            vote[k][i] = weight[diff[i]];
            total[i] += vote[k][i];
        }
    }
    const lanes_f inf = lanes_f{} + std::numeric_limits<float>::infinity();
    float best[CHUNK];
    for (int h = 0; h < CHUNK; h += L) {
        lanes_i whole;
        memcpy(&whole, total + h, sizeof whole);
        lanes_f v[25];
        lanes_i w[25];
        for (int k = 0; k < 25; k++) {
            memcpy(&v[k], value[k] + h, sizeof v[k]);
            memcpy(&w[k], vote[k] + h, sizeof w[k]);
        }
        lanes_f least = inf;
        for (int k = 0; k < 25; k++) {
            lanes_i below = {};
            for (int j = 0; j < 25; j++)
                below += (v[j] <= v[k]) & w[j];
            // Selected through masks: a conditional was taken lane by lane.
            const lanes_i reach = 2 * below >= whole;
            const lanes_f candidate = (lanes_f)(((lanes_i)v[k] & reach) | ((lanes_i)inf & ~reach));
            const lanes_i lower = candidate < least;
            least = (lanes_f)(((lanes_i)candidate & lower) | ((lanes_i)least & ~lower));
        }
        memcpy(best + h, &least, sizeof least);
    }
    for (int i = 0; i < count; i++)
        out[(size_t)y * width + x0 + i] = best[i];
}

void match_weighted_median(int width, int height, const float *in, const uint8_t *rgb,
                           int row0, int row1, float *out)
{
    int weight[256];
    for (int c = 0; c < 256; c++)
        weight[c] = (int)std::lround(1024.0 * std::exp(-c / 20.0));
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
                    chunk_of(width, in, &split_rgb, weight, x, CHUNK, y, out);
                if (x < width - 2)
                    chunk_of(width, in, &split_rgb, weight, x, width - 2 - x, y, out);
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
