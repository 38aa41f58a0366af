// jpeg/jpeg_files.h: reading JPEG files into RGB image arrays and writing RGB
// and grey arrays as baseline JPEG files at quality 85.
//
// Array layout and ownership as for the TIFF procedures (tiff/tiff_files.h).
#ifndef VOREX_JPEG_JPEG_FILES_H
#define VOREX_JPEG_JPEG_FILES_H

#include <cstddef>

void read_jpeg_into_rgb_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr);
void write_rgb_image_arr_into_jpeg(const char *filename, int width, int height,
                                   const int *image_arr);
// `description`, when not null, goes into a comment (COM) marker; one longer
// than a marker holds (JPEG_COMMENT_LIMIT bytes) fails the write through
// file_error rather than go in cut short.
constexpr size_t JPEG_COMMENT_LIMIT = 65533;   // a marker's length field counts itself
void write_image_arr_into_jpeg(const char *filename, int width, int height, const int *image_arr,
                               const char *description = nullptr);
// The text of the file's first comment marker, whole, or "" when it has
// none, in a block allocated here that the caller frees.
void read_jpeg_description(const char *filename, char **pdescription);

#endif
