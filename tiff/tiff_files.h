// tiff/tiff_files.h: reading TIFF files into integer image arrays and writing
// arrays back as 8-bit TIFF files.
//
// Arrays are row-major from the top-left pixel: pixel (x, y) is element
// y*width + x of a grey or alpha array, and elements 3(y*width + x) + 0, 1, 2
// (red, green, blue) of an RGB image array. Readers allocate the arrays they
// hand out; the caller frees them with free(). A file that cannot be read or
// written ends the run through file_error; no caller ever sees a partial image.
// Writers keep the low 8 bits of every value (256 -> 0, -1 -> 255).
#ifndef VOREX_TIFF_TIFF_FILES_H
#define VOREX_TIFF_TIFF_FILES_H

#include <cstddef>

void read_tiff_into_rgb_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr);
void read_tiff_into_rgba_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr,
                                   int **palpha_arr);
void read_tiff_into_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr);
void read_tiff_into_image_alpha_arr(const char *filename, int *pw, int *ph, int **pimage_arr,
                                    int **palpha_arr);

// `description`, when not null, becomes the ImageDescription field.
void write_image_arr_into_tiff(const char *file_name, int width, int heigh, const int *image_arr,
                               const char *description = nullptr);
void write_rgb_image_arr_into_tiff(const char *file_name, int width, int heigh,
                                   const int *image_arr);
void write_rgba_image_arr_into_tiff(const char *file_name, int width, int heigh,
                                    const int *image_arr, const int *alpha_arr);
// With `held` (output/output_file.h) the written file waits there to be put
// in place with the run's other outputs.
struct output_held;
void write_tiff(const char *filename, const unsigned char *data, int w, int h, int sampleperpixel,
                const char *description = nullptr, output_held *held = nullptr);
// The file's ImageDescription field, whole, or "" when it has none, in a
// block allocated here that the caller frees.
void read_tiff_description(const char *filename, char **pdescription);

#endif
