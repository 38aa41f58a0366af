// tiff/read_tiff_into_rgba_image_arr.cpp: read_tiff_into_rgba_image_arr
//
// The TIFF decoder of the tool; the other three readers are built on it.
// libtiff renders every layout it supports as one top-left RGBA raster, so the
// file's photometric interpretation, bit depth and orientation never reach
// this code. The raster is read with stop-on-error: a strip that cannot be
// read fails the whole read, where carrying on would hand out an image with
// blank rows and no sign that anything went wrong. Before that, a strip or
// tile whose data would start inside the file header - an offset of 0 left
// by a writer that never filled it in - is refused: libtiff would read the
// header's own bytes as pixels.
#include "tiff/tiff_files.h"
#include "image/image.h"
#include "main/failure.h"

#include <tiffio.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

// TIFFOpen fails alike for a missing file and for one that is not TIFF, and
// libtiff has already printed its reason; say which of the two it was.
[[noreturn]] static void report_open_failure(const char *filename)
{
    FILE *probe = fopen(filename, "rb");
    if (probe == nullptr) {
        char problem[256];
        snprintf(problem, sizeof problem, "cannot open for reading: %s", strerror(errno));
        file_error(filename, problem);
    }
    fclose(probe);
    file_error(filename, "not a TIFF file, or truncated or corrupt TIFF data");
}

// Index of the first strip (or tile) whose data starts inside the header,
// -1 when there is none.
static long long first_strile_in_header(TIFF *tif)
{
    const uint64_t header_size = TIFFIsBigTIFF(tif) ? 16 : 8;
    const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t s = 0; s < count; s++)
        if (TIFFGetStrileOffset(tif, s) < header_size)
            return s;
    return -1;
}

void read_tiff_into_rgba_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr,
                                   int **palpha_arr)
{
    TIFF *tif = TIFFOpen(filename, "r");
    if (tif == nullptr)
        report_open_failure(filename);

    uint32_t width = 0, height = 0;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1
        || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
        TIFFClose(tif);
        file_error(filename, "TIFF file gives no image width or height");
    }
    try {
        image_size_check(filename, (long long)width, (long long)height);
    } catch (const run_failure &) {   // a refused size: let go of the file
        TIFFClose(tif);
        throw;
    }
    long long in_header = first_strile_in_header(tif);
    if (in_header >= 0) {
        char problem[160];
        snprintf(problem, sizeof problem,
                 "corrupt TIFF: the data of %s %lld starts at byte %llu, inside the file header",
                 TIFFIsTiled(tif) ? "tile" : "strip", in_header,
                 (unsigned long long)TIFFGetStrileOffset(tif, (uint32_t)in_header));
        TIFFClose(tif);
        file_error(filename, problem);
    }

    size_t npixels = (size_t)width * height;
    uint32_t *raster = (uint32_t *)_TIFFmalloc((tmsize_t)(npixels * sizeof(uint32_t)));
    if (raster == nullptr) {
        TIFFClose(tif);
        file_error(filename, "not enough memory for the TIFF raster");
    }
    int ok = TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 1);
    TIFFClose(tif);
    if (!ok) {
        _TIFFfree(raster);
        file_error(filename, "cannot decode TIFF image data (truncated, corrupt or unsupported)");
    }

    int *rgb = nullptr, *alpha = nullptr;
    try {
        rgb = (int *)myMalloc(npixels * 3 * sizeof(int));
        alpha = (int *)myMalloc(npixels * sizeof(int));
    } catch (const run_failure &) {
        _TIFFfree(raster);
        free(rgb);
        throw;
    }
    for (size_t p = 0; p < npixels; p++) {
        uint32_t word = raster[p];   // red in bits 0-7, then green, blue, alpha
        rgb[3 * p + 0] = (int)(word & 0xFF);
        rgb[3 * p + 1] = (int)((word >> 8) & 0xFF);
        rgb[3 * p + 2] = (int)((word >> 16) & 0xFF);
        alpha[p] = (int)(word >> 24);
    }
    _TIFFfree(raster);

    *pw = (int)width;
    *ph = (int)height;
    *pimage_arr = rgb;
    *palpha_arr = alpha;
}
