// image/image.h: filters over planes and masks, and the normalisation to grey
// levels.
//
// A plane is width*height doubles (one colour channel), a mask width*height
// ints (0 false, anything else true), both row-major with pixel (x, y) at
// y*width + x. Callers allocate every input and output.
#ifndef VOREX_IMAGE_IMAGE_H
#define VOREX_IMAGE_IMAGE_H

#include "run/vorex_internal.h"   // VOREX_MAX_PIXELS

#include <cstdint>

// Largest number of pixels an RGB image array may have: its byte count,
// width*height*3*sizeof(int), must fit a 32-bit signed integer.
constexpr long long IMAGE_MAX_PIXELS = VOREX_MAX_PIXELS;

// Ends the run through file_error unless a width x height image read from
// `filename` is non-empty and within IMAGE_MAX_PIXELS. Readers call it before
// allocating anything for the image.
void image_size_check(const char *filename, long long width, long long height);

void image_box_filter(int width, int height, const double *in, int radius, double *out);
void image_max_filter(int width, int height, const double *in, int radius, double *out);
void image_min_filter(int width, int height, const double *in, int radius, double *out);
void image_normalize(const int *in, int *out, int count, int min, int max);

// A disparity map as a picture: an RGB image array of *pout_width x
// *pout_height (created here) holding the map at its top left, disparities
// lo..hi through a perceptual colour map (viridis; values outside take the
// end colours, non-finite ones are black), and at its right a scale bar with
// lo, the middle and hi written beside it.
void image_colour_map(int width, int height, const float *disp_arr, double lo, double hi,
                      int *pout_width, int *pout_height, int **prgb_arr);

// The patch AND, the one implementation of it: out[x] is the AND over the
// columns x - radius .. x + radius of a row of width bytes, each 0 or 1,
// clipped to the row. The caller leaves `radius` bytes of room before row[0]
// and after row[width - 1]; they are overwritten with copies of the edge
// values. `out` (width bytes) must not overlap the row or its room.
void image_and_row(uint8_t *row, int width, int radius, uint8_t *out);

// Erosion of a mask by the (2 radius + 1) square patch clipped to the image,
// through image_and_row along both axes; 0/1 out. `in` may equal `out`. The
// sized filters, which the earlier bounds search uses, are its radii 2, 4, 7
// and 12.
void image_and_filter(int width, int height, const int *in, int radius, int *out);
void image_and_filter_5x5(int width, int height, const int *in, int *out);
void image_and_filter_9x9(int width, int height, const int *in, int *out);
void image_and_filter_15x15(int width, int height, const int *in, int *out);
void image_and_filter_25x25(int width, int height, const int *in, int *out);
// Diagnostic, called by nothing in the system: error_handler at the first
// pixel of `out` that is not the AND over its clipped window in `in`, found
// by a direct scan.
void image_and_filter_check(int width, int height, const int *in, const int *out, int radius);

#endif
