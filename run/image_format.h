// run/image_format.h: which image reader or writer a file name selects.
//
// The format is named by the text after the last dot of the name, compared
// case-sensitively: tiff, TIFF, tif, TIF; png, PNG; jpeg, JPEG, jpg, JPG.
// The tool, the evaluation program and the benchmarks all go by this one rule,
// so a file one of them reads is a file the others read too.
#ifndef VOREX_RUN_IMAGE_FORMAT_H
#define VOREX_RUN_IMAGE_FORMAT_H

#include "run/vorex_internal.h"   // image_format, image_format_of

#include <cstddef>

// Reads `filename` through the reader of `format` into an RGB image array
// (tiff/tiff_files.h). FORMAT_NONE is the caller's mistake: callers refuse an
// unknown extension in their own words before reading.
void read_image_into_rgb_image_arr(const char *filename, image_format format, int *pw, int *ph,
                                   int **pimage_arr);

// Reads `filename` through the reader its extension selects; an extension
// none of the readers has fails the run with a message that lists them.
void read_image_by_name(const char *filename, int *pw, int *ph, int **pimage_arr);

// Writes a grey image array as an 8-bit image through the writer of `format`
// (FORMAT_NONE, again, is the caller's mistake), with `description` (when not
// null) where the format keeps a text: a PNG "Description" chunk, the TIFF
// ImageDescription field, a JPEG comment.
void write_image_arr_into_format(const char *filename, image_format format, int width,
                                 int height, const int *image_arr,
                                 const char *description = nullptr);
// The text write_image_arr_into_format stored with the image, whole, or ""
// (also for FORMAT_NONE and for a file that cannot be read), in a block
// allocated here that the caller frees.
void read_image_description(const char *filename, image_format format, char **pdescription);

#endif
