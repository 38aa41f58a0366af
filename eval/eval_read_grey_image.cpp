// eval/eval_read_grey_image.cpp: eval_read_grey_image
//
// The tool writes its maps as images with three equal channels; anything else
// is not one of its maps (or not an 8-bit truth), so it is refused rather than
// reduced to one channel. A 16-bit PNG is refused too, before the PNG reader narrows
// its samples to 8 bits and silently changes a 16-bit truth.
#include "eval/eval.h"
#include "jpeg/jpeg_files.h"
#include "main/main.h"
#include "png/png_files.h"
#include "tiff/tiff_files.h"

#include <cstring>

static bool has_extension(const char *name, const char *const *exts)
{
    const char *dot = strrchr(name, '.');
    if (dot == nullptr)
        return false;
    for (; *exts != nullptr; exts++)
        if (strcmp(dot + 1, *exts) == 0)
            return true;
    return false;
}

// Checks the signature and the bit depth in the IHDR chunk, which a PNG file
// must begin with, so that the two commonest mistakes get one line of ours
// rather than libpng's message too. A file that cannot be opened is left to
// the PNG reader, which names the system's reason.
static void png_check_header(const char *filename)
{
    static const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    unsigned char head[25];
    FILE *file = fopen(filename, "rb");
    if (file == nullptr)
        return;
    size_t n = fread(head, 1, sizeof head, file);
    fclose(file);
    if (n < sizeof kSignature || memcmp(head, kSignature, sizeof kSignature) != 0)
        file_error(filename, "not a PNG file");
    if (n == sizeof head && head[24] == 16)
        file_error(filename, "16-bit PNG is not supported (8-bit expected; use PFM for more)");
}

void eval_read_grey_image(const char *filename, int *pwidth, int *pheight, int **pgrey_arr)
{
    static const char *const kPng[] = {"png", "PNG", nullptr};
    static const char *const kTiff[] = {"tiff", "TIFF", "tif", "TIF", nullptr};
    static const char *const kJpeg[] = {"jpeg", "JPEG", "jpg", "JPG", nullptr};
    int width = 0, height = 0;
    int *rgb = nullptr;
    if (has_extension(filename, kPng)) {
        png_check_header(filename);
        read_png_into_rgb_image_arr(filename, &width, &height, &rgb);
    } else if (has_extension(filename, kTiff)) {
        read_tiff_into_rgb_image_arr(filename, &width, &height, &rgb);
    } else if (has_extension(filename, kJpeg)) {
        read_jpeg_into_rgb_image_arr(filename, &width, &height, &rgb);
    } else {
        file_error(filename, "unknown extension (expected pfm, png, tif, tiff, jpg or jpeg)");
    }
    const size_t n = (size_t)width * height;
    int *grey = (int *)myMalloc(n * sizeof(int));
    for (size_t p = 0; p < n; p++) {
        if (rgb[3 * p] != rgb[3 * p + 1] || rgb[3 * p] != rgb[3 * p + 2]) {
            free(rgb);
            free(grey);
            file_error(filename, "not a grey image (its colour channels differ)");
        }
        grey[p] = rgb[3 * p];
    }
    free(rgb);
    *pwidth = width;
    *pheight = height;
    *pgrey_arr = grey;
}
