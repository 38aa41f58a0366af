// tiff/read_tiff_description.cpp: read_tiff_description
//
// A file libtiff cannot open has no description here; reading its pixels is
// what reports why. Callers read the pixels first, so libtiff has nothing new
// to say on the way (its handlers are process-wide: they are left alone).
// The text is taken whole, whatever its length: one cut short could lose
// the range it carries, or cut a number in two.
#include "tiff/tiff_files.h"
#include "main/failure.h"

#include <tiffio.h>

#include <cstdio>
#include <cstring>

void read_tiff_description(const char *filename, char **pdescription)
{
    TIFF *tif = TIFFOpen(filename, "r");
    const char *text = nullptr;
    if (tif == nullptr || TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) != 1 ||
        text == nullptr)
        text = "";
    // Copied before libtiff lets go of it.
    const size_t length = strlen(text);
    char *description = (char *)malloc(length + 1);
    if (description != nullptr)
        memcpy(description, text, length + 1);
    if (tif != nullptr)
        TIFFClose(tif);
    if (description == nullptr)
        memory_error("malloc error in 'read_tiff_description'", length + 1);
    *pdescription = description;
}
