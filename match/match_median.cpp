// match/match_median.cpp: match_median
//
// Where the whole 5x5 window lies in the image, a fixed network of 99
// compare-exchanges leaves the median in the middle of the 25 values; run
// over a chunk of pixels at once, each exchange is a vector min and max.
// That it selects the median was checked on every 0/1 input, which suffices
// for a network of compare-exchanges. At the border the window is cut, and
// where it holds an even count the upper of the two middle values is taken.
#include "match/match.h"

#include <algorithm>

static const unsigned char NETWORK[99][2] = {
    {0, 1}, {3, 4}, {2, 4}, {2, 3}, {6, 7}, {5, 7}, {5, 6}, {9, 10}, {8, 10}, {8, 9}, {12, 13},
    {11, 13}, {11, 12}, {15, 16}, {14, 16}, {14, 15}, {18, 19}, {17, 19}, {17, 18}, {21, 22},
    {20, 22}, {20, 21}, {23, 24}, {2, 5}, {3, 6}, {0, 6}, {0, 3}, {4, 7}, {1, 7}, {1, 4},
    {11, 14}, {8, 14}, {8, 11}, {12, 15}, {9, 15}, {9, 12}, {13, 16}, {10, 16}, {10, 13},
    {20, 23}, {17, 23}, {17, 20}, {21, 24}, {18, 24}, {18, 21}, {19, 22}, {8, 17}, {9, 18},
    {0, 18}, {0, 9}, {10, 19}, {1, 19}, {1, 10}, {11, 20}, {2, 20}, {2, 11}, {12, 21}, {3, 21},
    {3, 12}, {13, 22}, {4, 22}, {4, 13}, {14, 23}, {5, 23}, {5, 14}, {15, 24}, {6, 24}, {6, 15},
    {7, 16}, {7, 19}, {13, 21}, {15, 23}, {7, 13}, {7, 15}, {1, 9}, {3, 11}, {5, 17}, {11, 17},
    {9, 17}, {4, 10}, {6, 12}, {7, 14}, {4, 6}, {4, 7}, {12, 14}, {10, 14}, {6, 7}, {10, 12},
    {6, 10}, {6, 17}, {12, 17}, {7, 17}, {7, 10}, {12, 18}, {7, 12}, {10, 18}, {12, 20},
    {10, 20}, {10, 12},
};

constexpr int CHUNK = 64;

static void median_of_cut_window(int width, int height, const float *in, int x, int y, float *out)
{
    float window[25];
    const int y0 = std::max(y - 2, 0), y1 = std::min(y + 2, height - 1);
    const int x0 = std::max(x - 2, 0), x1 = std::min(x + 2, width - 1);
    int n = 0;
    for (int j = y0; j <= y1; j++)
        for (int i = x0; i <= x1; i++)
            window[n++] = in[(size_t)j * width + i];
    std::nth_element(window, window + n / 2, window + n);
    out[(size_t)y * width + x] = window[n / 2];
}

// Inlined, so that it is built for each instruction set its caller is.
__attribute__((always_inline)) static inline void median_of_chunk(int width, const float *in,
                                                                  int x0, int count, int y,
                                                                  float *out)
{
    float p[25][CHUNK];
    for (int k = 0; k < 25; k++) {
        const float *row = in + (size_t)(y + k / 5 - 2) * width + x0 + k % 5 - 2;
        for (int i = 0; i < count; i++)
            p[k][i] = row[i];
        for (int i = count; i < CHUNK; i++)
            p[k][i] = 0.0f;
    }
    for (const unsigned char *e : NETWORK) {
        float *a = p[e[0]], *b = p[e[1]];
        for (int i = 0; i < CHUNK; i++) {
            const float lo = b[i] < a[i] ? b[i] : a[i];
            const float hi = b[i] < a[i] ? a[i] : b[i];
            a[i] = lo;
            b[i] = hi;
        }
    }
    for (int i = 0; i < count; i++)
        out[(size_t)y * width + x0 + i] = p[12][i];
}

MATCH_CLONES("avx2", "default")
void match_median(int width, int height, const float *in, float *out)
{
    for (int y = 0; y < height; y++) {
        const bool inner_row = y >= 2 && y + 2 < height;
        const int inner_lo = inner_row && width >= 5 ? 2 : width, inner_hi = width - 2;
        for (int x = 0; x < std::min(inner_lo, width); x++)
            median_of_cut_window(width, height, in, x, y, out);
        for (int x = inner_lo; x < inner_hi; x += CHUNK)
            median_of_chunk(width, in, x, std::min(CHUNK, inner_hi - x), y, out);
        for (int x = std::max(inner_lo, inner_hi); x < width; x++)
            median_of_cut_window(width, height, in, x, y, out);
    }
}
