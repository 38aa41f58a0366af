// match/match_median.cpp: match_median
//
// Where the window holds an even count (at the border) the upper of the two
// middle values is taken.
#include "match/match.h"

#include <algorithm>

void match_median(int width, int height, const float *in, float *out)
{
    float window[25];
    for (int y = 0; y < height; y++) {
        const int y0 = std::max(y - 2, 0), y1 = std::min(y + 2, height - 1);
        for (int x = 0; x < width; x++) {
            const int x0 = std::max(x - 2, 0), x1 = std::min(x + 2, width - 1);
            int n = 0;
            for (int j = y0; j <= y1; j++)
                for (int i = x0; i <= x1; i++)
                    window[n++] = in[(size_t)j * width + i];
            std::nth_element(window, window + n / 2, window + n);
            out[(size_t)y * width + x] = window[n / 2];
        }
    }
}
