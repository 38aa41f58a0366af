// fuzz/fuzz.h: what the fuzz targets share.
//
// A refusal comes back to the target as the run_failure that file_error
// throws (main/failure.h): the target catches it and goes on. Anything else
// that stops it - a sanitizer report, a leak, an allocation beyond
// -malloc_limit_mb, a timeout, or the traps of the checks below - is a
// finding.
#ifndef VOREX_FUZZ_FUZZ_H
#define VOREX_FUZZ_FUZZ_H

#include <cstddef>
#include <cstdint>

// Path of an in-memory file holding exactly data[0..size-1]; the readers
// take file names. The same path is reused for every input of the process.
const char *fuzz_input_path(const uint8_t *data, size_t size);

// Traps unless a reader's result is an image the rest of the tool can work
// with: non-empty, within IMAGE_MAX_PIXELS, every channel 0..255.
void fuzz_check_image(int width, int height, const int *rgb);

// Feeds data to an RGB image reader as a file and checks how the read ends;
// the body of each reader's target.
typedef void (*image_reader)(const char *filename, int *pw, int *ph, int **pimage_arr);
int fuzz_read_image(image_reader read, const uint8_t *data, size_t size);

#endif
