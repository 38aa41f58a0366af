// run/read_image_description.cpp: read_image_description
//
// The readers' counterpart of write_image_arr_into_format's description.
#include "run/image_format.h"
#include "main/failure.h"
#include "jpeg/jpeg_files.h"
#include "png/png_files.h"
#include "tiff/tiff_files.h"

// Hands the file to the TIFF, PNG or JPEG description reader that format selects. For FORMAT_NONE
// it instead allocates a one-byte block with myCalloc, which is the empty text the caller frees.
void read_image_description(const char *filename, image_format format, char **pdescription)
{
    switch (format) {
    case FORMAT_TIFF:
        read_tiff_description(filename, pdescription);
        return;
    case FORMAT_PNG:
        read_png_description(filename, pdescription);
        return;
    case FORMAT_JPEG:
        read_jpeg_description(filename, pdescription);
        return;
    case FORMAT_NONE:
        break;
    }
    *pdescription = (char *)myCalloc(1, 1);
}
