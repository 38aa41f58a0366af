// depth/depth_kind_of.cpp: depth_kind_of
//
// By the text after the last dot, in lower case or capitals, as the map's
// formats are chosen.
#include "depth/depth.h"

void depth_kind_of(const char *name, depth_kind *pkind)
{
    data_format format;
    data_format_of(name, &format);
    depth_kind kind = DEPTH_NONE;
    for (const depth_format &f : DEPTH_FORMATS)
        if (f.format == format && format != DATA_NONE)
            kind = f.kind;
    *pkind = kind;
}
