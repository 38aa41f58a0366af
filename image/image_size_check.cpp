// image/image_size_check.cpp: image_size_check
//
// Every reader hands out an RGB image array whose byte count is formed in
// 32-bit arithmetic downstream, so a header that claims more pixels than that
// allows - or none at all - is refused before a single byte is allocated.
#include "image/image.h"
#include "main/failure.h"

void image_size_check(const char *filename, long long width, long long height)
{
    char problem[160];
    if (width <= 0 || height <= 0) {
        snprintf(problem, sizeof problem, "image has no pixels (%lld x %lld)", width, height);
        file_error(filename, problem);
    }
    if (width > IMAGE_MAX_PIXELS || height > IMAGE_MAX_PIXELS || width * height > IMAGE_MAX_PIXELS) {
        snprintf(problem, sizeof problem, "image too large (%lld x %lld pixels; at most %lld pixels)",
                 width, height, IMAGE_MAX_PIXELS);
        file_error(filename, problem);
    }
}
