// png/png_files.h: reading any PNG into integer image arrays and writing
// arrays as 8-bit RGB or RGBA PNG files.
//
// Array layout and ownership as for the TIFF procedures (tiff/tiff_files.h).
// A file that cannot be read or written ends the run through file_error after
// libpng's own message; no caller ever sees a partial image.
#ifndef VOREX_PNG_PNG_FILES_H
#define VOREX_PNG_PNG_FILES_H

#include <cstddef>

// palpha_arr null: the alpha is read and not kept.
void read_png_into_rgba_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr,
                                  int **palpha_arr);
void read_png_into_rgb_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr);

void write_rgb_image_arr_into_png(const char *filename, int width, int height, const int *image_arr);
// The same, the written file waiting in `held` (output/output_file.h) to be
// put in place with the run's other outputs.
struct output_held;
void write_rgb_image_arr_into_png(const char *filename, int width, int height, const int *image_arr,
                                  output_held *held);
void write_rgba_image_arr_into_png(const char *filename, int width, int height,
                                   const int *image_arr, const int *alpha_arr);
// `description`, when not null, goes into a "Description" text chunk (the
// tool's maps say there what their values stand for).
void write_image_arr_into_png(const char *filename, int width, int height, const int *image_arr,
                              const char *description = nullptr);
// Values 0..65535 (clamped) as a 16-bit greyscale PNG: one channel, not three.
void write_image_arr_into_png16(const char *filename, int width, int height, const int *image_arr,
                                const char *description = nullptr);
// A one-channel PNG of 8 or 16 bits as values 0..255 or 0..65535 (anything
// else is refused: the tool's 16-bit maps and truths are grey).
void read_png_into_grey16_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr);
// The text of the file's "Description" chunk before its image data, whole,
// or "" when there is none, in a block allocated here that the caller frees.
void read_png_description(const char *filename, char **pdescription);

#endif
