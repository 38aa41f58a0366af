// fuzz/fuzz_check_image.cpp: fuzz_check_image
#include "fuzz/fuzz.h"
#include "image/image.h"

void fuzz_check_image(int width, int height, const int *rgb)
{
    // The product is taken in long long so that two large positive sizes, such as 65536 by 65536,
    // cannot wrap in int and pass the limit.
    if (width <= 0 || height <= 0 || (long long)width * height > IMAGE_MAX_PIXELS || rgb == nullptr)
        __builtin_trap();
    const size_t count = (size_t)width * height * 3;
    for (size_t i = 0; i < count; i++)
        if (rgb[i] < 0 || rgb[i] > 255)
            __builtin_trap();
}
