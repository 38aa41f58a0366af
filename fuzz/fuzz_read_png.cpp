// fuzz/fuzz_read_png.cpp: LLVMFuzzerTestOneInput over read_png_into_rgb_image_arr
#include "fuzz/fuzz.h"
#include "png/png_files.h"

// libFuzzer calls this once per generated input; the bytes reach the PNG reader as a file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Always 0: a refused input is expected, and only a trap or crash counts.
    return fuzz_read_image(read_png_into_rgb_image_arr, data, size);
}
