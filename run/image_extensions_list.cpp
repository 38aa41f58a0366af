// run/image_extensions_list.cpp: image_extensions_list
#include "run/vorex_internal.h"

#include <cctype>
#include <cstdio>

// Writes the extensions in table order, separated by ", ", and skips upper-case ones when
// lower_only is set. Because used stays 0 until something is written, the first one gets no comma.
// Writing stops once size is filled.
void image_extensions_list(bool lower_only, char *text, size_t size)
{
    if (text == nullptr || size == 0)
        return;
    text[0] = '\0';
    size_t used = 0;
    for (const image_extension &e : IMAGE_EXTENSIONS) {
        if (lower_only && isupper((unsigned char)e.ext[0]))
            continue;
        used += snprintf(text + used, used < size ? size - used : 0, "%s%s",
                         used == 0 ? "" : ", ", e.ext);
        if (used >= size)
            return;
    }
}
