// run/image_extension_table.cpp: IMAGE_EXTENSIONS
#include "run/vorex_internal.h"

// Pairs each extension with its format; named gives the place image_extensions_named lists it in,
// and -1 leaves it out.
const image_extension IMAGE_EXTENSIONS[IMAGE_EXTENSION_COUNT] = {
    {"tiff", FORMAT_TIFF, 2}, {"TIFF", FORMAT_TIFF, -1}, {"tif", FORMAT_TIFF, 1},
    {"TIF", FORMAT_TIFF, -1}, {"png", FORMAT_PNG, 0},    {"PNG", FORMAT_PNG, -1},
    {"jpeg", FORMAT_JPEG, 4}, {"JPEG", FORMAT_JPEG, -1}, {"jpg", FORMAT_JPEG, 3},
    {"JPG", FORMAT_JPEG, -1},
};
