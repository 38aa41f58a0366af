// run/read_image_into_rgb_image_arr.cpp: read_image_into_rgb_image_arr
//
// The readers share one array layout and one way of failing (file_error), so
// the callers that choose a reader by the file name need nothing but this.
#include "run/image_format.h"
#include "jpeg/jpeg_files.h"
#include "main/failure.h"
#include "png/png_files.h"
#include "tiff/tiff_files.h"

void read_image_into_rgb_image_arr(const char *filename, image_format format, int *pw, int *ph,
                                   int **pimage_arr)
{
    switch (format) {
    case FORMAT_TIFF:
        read_tiff_into_rgb_image_arr(filename, pw, ph, pimage_arr);
        return;
    case FORMAT_PNG:
        read_png_into_rgb_image_arr(filename, pw, ph, pimage_arr);
        return;
    case FORMAT_JPEG:
        read_jpeg_into_rgb_image_arr(filename, pw, ph, pimage_arr);
        return;
    case FORMAT_NONE:
        break;
    }
    error_handler("read_image_into_rgb_image_arr");
}
