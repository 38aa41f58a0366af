// run/image_extensions_named.cpp: image_extensions_named
#include "run/vorex_internal.h"

#include <cstdio>

// Lists the entries whose named is 0 or more, in order of named, each as dot followed by the
// extension. Every entry after the first is preceded by separator, except the last, which gets
// last. With ".", ", ", " or " this gives ".png, .tif, .tiff, .jpg or .jpeg". Writing stops once
// size is filled.
void image_extensions_named(const char *dot, const char *separator, const char *last,
                            char *text, size_t size)
{
    if (text == nullptr || size == 0)
        return;
    text[0] = '\0';
    int count = 0;
    for (const image_extension &e : IMAGE_EXTENSIONS)
        count += e.named >= 0;
    size_t used = 0;
    for (int named = 0; named < count; named++)
        for (const image_extension &e : IMAGE_EXTENSIONS) {
            if (e.named != named)
                continue;
            used += snprintf(text + used, used < size ? size - used : 0, "%s%s%s",
                             named == 0 ? "" : named == count - 1 ? last : separator, dot, e.ext);
            if (used >= size)
                return;
        }
}
