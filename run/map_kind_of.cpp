// run/map_kind_of.cpp: map_kind_of
//
// The map's format by its name, as every way in chooses it: a PFM name
// (DATA_PFM) for floats, then the image formats of run/image_format.h; with
// sixteen_bit only a PNG name is a map.
#include "run/run_outputs.h"

void map_kind_of(const char *name, bool sixteen_bit, map_kind *pkind, image_format *pformat)
{
    data_format data;
    data_format_of(name, &data);
    image_format format;
    image_format_of(name, &format);
    map_kind kind;
    if (data == DATA_PFM)
        kind = sixteen_bit ? MAP_NONE : MAP_PFM;
    else if (sixteen_bit)
        kind = format == FORMAT_PNG ? MAP_PNG16 : MAP_NONE;
    else
        kind = format == FORMAT_NONE ? MAP_NONE : MAP_8BIT;
    if (pkind != nullptr)
        *pkind = kind;
    if (pformat != nullptr)
        *pformat = format;
}
