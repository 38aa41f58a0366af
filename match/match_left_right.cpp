// match/match_left_right.cpp: match_left_right
//
// A pixel whose match falls outside image 2 cannot be checked and counts as
// unreliable. The fill takes the smaller disparity because an occluded pixel
// belongs to the background; a row with no reliable pixel is left as it is.
#include "match/match.h"
#include "main/failure.h"

#include <cmath>
#include <cstdlib>

void match_left_right(int width, int height, const float *disp2, float *disp1,
                      uint8_t *reliable_arr)
{
    if (width <= 0 || height <= 0)
        return;
    float *from_left = (float *)myMalloc((size_t)width * sizeof(float));
    for (int y = 0; y < height; y++) {
        const size_t row = (size_t)y * width;
        for (int x = 0; x < width; x++) {
            const float d = disp1[row + x];
            const long x2 = (long)x - std::lround(d);
            reliable_arr[row + x] =
                x2 >= 0 && x2 < width && std::fabs(d - disp2[row + (size_t)x2]) <= 1.0f;
        }
        bool seen = false;
        float last = 0.0f;
        for (int x = 0; x < width; x++) {
            if (reliable_arr[row + x]) {
                seen = true;
                last = disp1[row + x];
            }
            from_left[x] = seen ? last : NAN;
        }
        seen = false;
        for (int x = width - 1; x >= 0; x--) {
            if (reliable_arr[row + x]) {
                seen = true;
                last = disp1[row + x];
                continue;
            }
            const float left = from_left[x];
            if (seen && !std::isnan(left))
                disp1[row + x] = left < last ? left : last;
            else if (seen)
                disp1[row + x] = last;
            else if (!std::isnan(left))
                disp1[row + x] = left;
        }
    }
    free(from_left);
}
