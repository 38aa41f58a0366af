// fuzz/fuzz_read_image.cpp: fuzz_read_image
//
// Any input ends in one of two ways: an image the run can use, or a refusal
// through file_error that leaves the out-parameters as they were.
#include "fuzz/fuzz.h"
#include "main/failure.h"

#include <cstdlib>

int fuzz_read_image(image_reader read, const uint8_t *data, size_t size)
{
    const char *path = fuzz_input_path(data, size);
    int width = -1, height = -1;
    int *rgb = nullptr;
    try {
        read(path, &width, &height, &rgb);
    } catch (const run_failure &) {
        if (width != -1 || height != -1 || rgb != nullptr)
            __builtin_trap();
        return 0;
    }
    fuzz_check_image(width, height, rgb);
    free(rgb);
    return 0;
}
