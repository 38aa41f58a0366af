// fuzz/fuzz_read_tiff.cpp: LLVMFuzzerTestOneInput over read_tiff_into_rgb_image_arr
//
// Any input ends in one of two ways: an image the run can use, or a refusal
// through file_error that leaves the out-parameters as they were.
#include "fuzz/fuzz.h"
#include "tiff/tiff_files.h"
#include "main/main.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = fuzz_input_path(data, size);
    int width = -1, height = -1;
    int *rgb = nullptr;
    try {
        read_tiff_into_rgb_image_arr(path, &width, &height, &rgb);
    } catch (const run_ended &) {
        if (width != -1 || height != -1 || rgb != nullptr)
            __builtin_trap();
        return 0;
    }
    fuzz_check_image(width, height, rgb);
    free(rgb);
    return 0;
}
