// run/depth_names_list.cpp: depth_names_list
#include "run/vorex_internal.h"

#include <cstdio>

// Joins the depth formats as ".extension (unknown marker)", putting ", " before middle entries and
// " or " before the last. A null text or zero size writes nothing, and writing stops once the text
// fills size.
void depth_names_list(char *text, size_t size)
{
    if (text == nullptr || size == 0)
        return;
    text[0] = '\0';
    size_t used = 0;
    for (int i = 0; i < DEPTH_FORMAT_COUNT; i++) {
        const depth_format &f = DEPTH_FORMATS[i];
        used += snprintf(text + used, used < size ? size - used : 0, "%s.%s (%s)",
                         i == 0 ? "" : i == DEPTH_FORMAT_COUNT - 1 ? " or " : ", ",
                         data_extension_name(f.format), f.unknown);
        if (used >= size)
            return;
    }
}
