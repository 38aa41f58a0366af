// png/png_files.h: reading any PNG into integer image arrays and writing
// arrays as 8-bit RGB or RGBA PNG files.
//
// Array layout and ownership as for the TIFF procedures (tiff/tiff_files.h).
// A file that cannot be read or written ends the run through file_error after
// libpng's own message; no caller ever sees a partial image.
#ifndef VOREX_PNG_PNG_FILES_H
#define VOREX_PNG_PNG_FILES_H

void read_png_into_rgba_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr,
                                  int **palpha_arr);
void read_png_into_rgb_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr);

void write_rgb_image_arr_into_png(const char *filename, int width, int height, const int *image_arr);
void write_rgba_image_arr_into_png(const char *filename, int width, int height,
                                   const int *image_arr, const int *alpha_arr);
void write_image_arr_into_png(const char *filename, int width, int height, const int *image_arr);
// Values 0..65535 (clamped) as a 16-bit greyscale PNG: one channel, not three.
void write_image_arr_into_png16(const char *filename, int width, int height, const int *image_arr);

#endif
