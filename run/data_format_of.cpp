// run/data_format_of.cpp: data_format_of
//
// The one comparison of a name with the files that are no image
// (DATA_EXTENSIONS); the images' is image_format_of.
#include "run/vorex_internal.h"

#include <cstring>

void data_format_of(const char *name, data_format *pformat)
{
    if (pformat == nullptr)
        return;
    data_format format = DATA_NONE;
    const char *dot = name != nullptr ? strrchr(name, '.') : nullptr;
    if (dot != nullptr)
        for (const data_extension &e : DATA_EXTENSIONS)
            if (strcmp(dot + 1, e.ext) == 0) {
                format = e.format;
                break;
            }
    *pformat = format;
}
