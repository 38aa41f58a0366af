// run/image_extension_table.cpp: IMAGE_EXTENSIONS
#include "run/vorex_internal.h"

const image_extension IMAGE_EXTENSIONS[IMAGE_EXTENSION_COUNT] = {
    {"tiff", FORMAT_TIFF}, {"TIFF", FORMAT_TIFF}, {"tif", FORMAT_TIFF}, {"TIF", FORMAT_TIFF},
    {"png", FORMAT_PNG},   {"PNG", FORMAT_PNG},   {"jpeg", FORMAT_JPEG}, {"JPEG", FORMAT_JPEG},
    {"jpg", FORMAT_JPEG},  {"JPG", FORMAT_JPEG},
};
