// run/write_image_arr_into_format.cpp: write_image_arr_into_format
//
// The writers' counterpart of read_image_into_rgb_image_arr: the classic run
// and the argument mode write their 8-bit maps through it.
#include "run/image_format.h"
#include "jpeg/jpeg_files.h"
#include "main/failure.h"
#include "png/png_files.h"
#include "tiff/tiff_files.h"

void write_image_arr_into_format(const char *filename, image_format format, int width,
                                 int height, const int *image_arr, const char *description)
{
    switch (format) {
    case FORMAT_TIFF:
        write_image_arr_into_tiff(filename, width, height, image_arr, description);
        return;
    case FORMAT_PNG:
        write_image_arr_into_png(filename, width, height, image_arr, description);
        return;
    case FORMAT_JPEG:
        write_image_arr_into_jpeg(filename, width, height, image_arr, description);
        return;
    case FORMAT_NONE:
        break;
    }
    error_handler("write_image_arr_into_format");
}
