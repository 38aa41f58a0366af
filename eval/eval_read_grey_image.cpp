// eval/eval_read_grey_image.cpp: eval_read_grey_image
//
// The tool writes its maps as images with three equal channels; anything else
// is not one of its maps (or not an 8-bit truth), so it is refused rather than
// reduced to one channel. The image is read by the reader the tool would use.
//
// A 16-bit PNG is refused: the reader would narrow its samples to 8 bits,
// which would silently change a 16-bit truth.
#include "eval/eval.h"
#include "main/failure.h"
#include "run/image_format.h"

#include <cstdio>

void eval_read_grey_image(const char *filename, int *pwidth, int *pheight, int **pgrey_arr)
{
    image_format format = FORMAT_NONE;
    image_format_of(filename, &format);
    if (format == FORMAT_NONE) {
        char images[80], problem[160];
        image_extensions_named("", ", ", " or ", images, sizeof images);
        snprintf(problem, sizeof problem, "unknown extension (expected %s, %s)",
                 data_extension_name(DATA_PFM), images);
        file_error(filename, problem);
    }
    int bit_depth = 0;
    if (format == FORMAT_PNG)
        eval_png_bit_depth(filename, &bit_depth);
    if (bit_depth == 16)
        file_error(filename, "16-bit PNG is not supported (8-bit expected; use PFM for more)");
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
