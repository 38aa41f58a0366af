// run/read_image_by_name.cpp: read_image_by_name
#include "run/image_format.h"
#include "main/failure.h"

void read_image_by_name(const char *filename, int *pw, int *ph, int **pimage_arr)
{
    image_format format;
    image_format_of(filename, &format);
    if (format == FORMAT_NONE)
        file_error(filename, "cannot read an image with this file name extension (tiff, TIFF, "
                             "tif, TIF, png, PNG, jpeg, JPEG, jpg, JPG)");
    read_image_into_rgb_image_arr(filename, format, pw, ph, pimage_arr);
}
