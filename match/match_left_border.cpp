// match/match_left_border.cpp: match_left_border
//
// A row's pixels left of its first reliable one mostly meet nothing in
// image 2: their disparity is larger than their column. The fill gave them
// that pixel's disparity; where the surface it lies on comes closer towards
// the left (a floor or a cloth running out of the picture), they follow it
// instead. The slope is the least-squares line through a run of reliable
// pixels at least half as long as the stretch it is carried across, so that
// the pixels' sub-pixel noise is not magnified past the border; a surface
// receding towards the left keeps the flat fill, the background's.
#include "match/match.h"

#include <algorithm>

void match_left_border(int width, int height, const uint8_t *reliable_arr, float *disp1)
{
    for (int y = 0; y < height; y++) {
        const uint8_t *reliable = reliable_arr + (size_t)y * width;
        float *d = disp1 + (size_t)y * width;
        int x0 = 0;
        while (x0 < width && !reliable[x0])
            x0++;
        const int run = std::max(MATCH_BORDER_RUN, x0 / 2);
        if (x0 == 0 || x0 + run >= width)
            continue;
        // Sums over i = 0 .. run, about the run's middle.
        double sxx = 0.0, sxy = 0.0;
        bool whole = true;
        for (int i = 0; i <= run && whole; i++) {
            whole = reliable[x0 + i] != 0;
            sxx += (i - 0.5 * run) * (i - 0.5 * run);
            sxy += (i - 0.5 * run) * d[x0 + i];
        }
        // The rise per pixel towards the left.
        const float rise = (float)std::min(-sxy / sxx, (double)MATCH_BORDER_RISE);
        if (!whole || !(rise > 0.0f))
            continue;
        for (int x = 0; x < x0; x++)
            d[x] = d[x0] + rise * (float)(x0 - x);
    }
}
