// run/settings_check_pair.cpp: settings_check_pair
//
// The entry points that take arrays from their caller (the Python module
// among them) cannot rely on a reader's checks.
#include "image/image.h"
#include "run/settings.h"

#include <cstdio>

void settings_check_pair(int width, int height, const int *I1_arr, const int *I2_arr,
                         vorex_failure *failure)
{
    failure->status = 0;
    failure->kind = VOREX_FAILURE_NONE;
    failure->message[0] = '\0';
    if (I1_arr == nullptr || I2_arr == nullptr || width < 1 || height < 1 ||
        (long long)width * height > IMAGE_MAX_PIXELS) {
        failure->status = 1;
        failure->kind = VOREX_FAILURE_SETTING;
        snprintf(failure->message, sizeof failure->message,
                 "images: a pair of %d x %d pixels cannot be matched", width, height);
    }
}
