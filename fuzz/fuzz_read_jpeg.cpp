// fuzz/fuzz_read_jpeg.cpp: LLVMFuzzerTestOneInput over read_jpeg_into_rgb_image_arr
#include "fuzz/fuzz.h"
#include "jpeg/jpeg_files.h"

// libFuzzer calls this once per generated input; the bytes reach the JPEG reader as a file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Always 0: a refused input is expected, and only a trap or crash counts.
    return fuzz_read_image(read_jpeg_into_rgb_image_arr, data, size);
}
