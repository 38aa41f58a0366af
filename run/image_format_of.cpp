// run/image_format_of.cpp: image_format_of
//
// One table of the extensions the project reads and writes; nothing else in
// the tree compares a file name's extension with these.
#include "run/image_format.h"

#include <cstring>

void image_format_of(const char *name, image_format *pformat)
{
    // Names held in place rather than pointed to: the table needs no
    // relocation, so it lives in read-only data even in a shared object.
    static const struct {
        char ext[5];
        image_format format;
    } kExtensions[] = {
        {"tiff", FORMAT_TIFF}, {"TIFF", FORMAT_TIFF}, {"tif", FORMAT_TIFF}, {"TIF", FORMAT_TIFF},
        {"png", FORMAT_PNG},   {"PNG", FORMAT_PNG},   {"jpeg", FORMAT_JPEG}, {"JPEG", FORMAT_JPEG},
        {"jpg", FORMAT_JPEG},  {"JPG", FORMAT_JPEG},
    };
    if (pformat == nullptr)
        return;
    image_format format = FORMAT_NONE;
    const char *dot = name != nullptr ? strrchr(name, '.') : nullptr;
    if (dot != nullptr)
        for (const auto &e : kExtensions)
            if (strcmp(dot + 1, e.ext) == 0) {
                format = e.format;
                break;
            }
    *pformat = format;
}
