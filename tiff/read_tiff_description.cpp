// tiff/read_tiff_description.cpp: read_tiff_description
//
// A file libtiff cannot open has no description here; reading its pixels is
// what reports why. Callers read the pixels first, so libtiff has nothing new
// to say on the way (its handlers are process-wide: they are left alone).
#include "tiff/tiff_files.h"

#include <tiffio.h>

#include <cstdio>

void read_tiff_description(const char *filename, char *description, size_t size)
{
    if (size == 0)
        return;
    description[0] = '\0';
    TIFF *tif = TIFFOpen(filename, "r");
    if (tif == nullptr)
        return;
    const char *text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) == 1 && text != nullptr)
        snprintf(description, size, "%s", text);
    TIFFClose(tif);
}
