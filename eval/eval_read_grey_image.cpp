// eval/eval_read_grey_image.cpp: eval_read_grey_image
//
// The tool writes its maps as images with three equal channels; anything else
// is not one of its maps (or not an 8-bit truth), so it is refused rather than
// reduced to one channel. The image is read by the reader the tool would use.
//
// A PNG file is looked at first, for what the reader cannot say in one line of
// ours: a file that is no PNG at all (libpng would print its own line before
// ours), and a 16-bit PNG, whose samples the reader narrows to 8 bits, which
// would silently change a 16-bit truth.
#include "eval/eval.h"
#include "main/failure.h"
#include "main/image_format.h"

#include <png.h>

static void png_check_header(const char *filename)
{
    // The signature, then the IHDR chunk, which must come first: its length
    // and type (8 bytes), width and height (8), then the bit depth.
    const size_t kSignatureBytes = 8, kBitDepthAt = 24;
    png_byte head[kBitDepthAt + 1];
    FILE *file = fopen(filename, "rb");
    if (file == nullptr)
        return;  // the reader names the system's reason
    size_t n = fread(head, 1, sizeof head, file);
    fclose(file);
    if (n < kSignatureBytes || png_sig_cmp(head, 0, kSignatureBytes) != 0)
        file_error(filename, "not a PNG file");
    if (n == sizeof head && head[kBitDepthAt] == 16)
        file_error(filename, "16-bit PNG is not supported (8-bit expected; use PFM for more)");
}

void eval_read_grey_image(const char *filename, int *pwidth, int *pheight, int **pgrey_arr)
{
    image_format format = FORMAT_NONE;
    image_format_of(filename, &format);
    if (format == FORMAT_NONE)
        file_error(filename, "unknown extension (expected pfm, png, tif, tiff, jpg or jpeg)");
    if (format == FORMAT_PNG)
        png_check_header(filename);
    int width = 0, height = 0;
    int *rgb = nullptr;
    read_image_into_rgb_image_arr(filename, format, &width, &height, &rgb);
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
