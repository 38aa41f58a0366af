// run/settings_check_pair.cpp: settings_check_pair
//
// The entry points that take arrays from their caller (the Python module
// among them) cannot rely on a reader's checks. A colour outside 0..255
// would index past the grid's tables, and one above would pass unseen; one
// pass over each array finds either, its branchless test folded over the
// whole array, and only a refused array is searched again for the first
// value to quote.
#include "image/image.h"
#include "main/failure.h"
#include "run/settings.h"

#include <cstdio>

static bool colours_inside(const int *arr, size_t count)
{
    unsigned outside = 0;
    for (size_t i = 0; i < count; i++)
        outside |= (unsigned)arr[i] > 255u;
    return outside == 0;
}

static void check_colours(const char *image, const int *arr, int width, size_t count)
{
    if (colours_inside(arr, count))
        return;
    static const char *const kChannels[3] = {"red", "green", "blue"};
    for (size_t i = 0; i < count; i++)
        if ((unsigned)arr[i] > 255u) {
            const size_t p = i / 3;
            failure_throw(VOREX_FAILURE_SETTING, 1,
                          "%s: colour value %d (%s of the pixel at x %d, y %d) is outside "
                          "0..255", image, arr[i], kChannels[i % 3], (int)(p % (size_t)width),
                          (int)(p / (size_t)width));
        }
}

void settings_check_pair(const char *function, int width, int height, const int *I1_arr,
                         const int *I2_arr, vorex_failure *failure)
{
    failure_catch(nullptr, failure, [&] {
        null_check(function, {{I1_arr, "I1_arr (image 1)"}, {I2_arr, "I2_arr (image 2)"}});
        if (width < 1 || height < 1 || (long long)width * height > IMAGE_MAX_PIXELS)
            failure_throw(VOREX_FAILURE_SETTING, 1,
                          "images: a pair of %d x %d pixels cannot be matched", width, height);
        const size_t count = (size_t)3 * width * height;
        check_colours("image 1", I1_arr, width, count);
        check_colours("image 2", I2_arr, width, count);
    });
}
