// run/image_format_of.cpp: image_format_of
//
// One table of the extensions the project reads and writes (IMAGE_EXTENSIONS,
// run/image_extension_table.cpp); nothing else in the tree compares a file
// name's extension with these.
#include "run/image_format.h"

#include <cstring>

void image_format_of(const char *name, image_format *pformat)
{
    if (pformat == nullptr)
        return;
    image_format format = FORMAT_NONE;
    const char *dot = name != nullptr ? strrchr(name, '.') : nullptr;
    if (dot != nullptr)
        for (const image_extension &e : IMAGE_EXTENSIONS)
            if (strcmp(dot + 1, e.ext) == 0) {
                format = e.format;
                break;
            }
    *pformat = format;
}
