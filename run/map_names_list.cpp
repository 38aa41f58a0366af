// run/map_names_list.cpp: map_names_list
//
// As map_kind_of chooses: the float map first, then the 8-bit images.
#include "run/vorex_internal.h"

#include <cstdio>

void map_names_list(char *text, size_t size)
{
    if (text == nullptr || size == 0)
        return;
    char images[80];
    image_extensions_named(".", ", ", " or ", images, sizeof images);
    snprintf(text, size, ".%s (floats), %s", data_extension_name(DATA_PFM), images);
}
