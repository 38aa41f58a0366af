// tiff/read_tiff_into_rgba_image_arr.cpp: read_tiff_into_rgba_image_arr
//
// The TIFF decoder of the tool; the other three readers are built on it.
// libtiff renders every layout it supports as one top-left RGBA raster, so the
// file's photometric interpretation, bit depth and orientation never reach
// this code. The raster is read with stop-on-error: a strip that cannot be
// read fails the whole read, where carrying on would hand out an image with
// blank rows and no sign that anything went wrong.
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
    // image_size_check ends the run on a refused size; let go of the file first.
    if (width == 0 || height == 0
        || (unsigned long long)width * height > (unsigned long long)IMAGE_MAX_PIXELS) {
        TIFFClose(tif);
        image_size_check(filename, (long long)width, (long long)height);
        error_handler("read_tiff_into_rgba_image_arr");   // the check above refuses this size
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

    int *rgb = (int *)myMalloc(npixels * 3 * sizeof(int));
    int *alpha = (int *)myMalloc(npixels * sizeof(int));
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
