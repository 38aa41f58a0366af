// eval/eval_apply_mask.cpp: eval_apply_mask
//
// Masks as the datasets publish them beside their truths (Middlebury's
// mask0nocc.png: 255 non-occluded, 128 occluded, 0 unknown) mark the pixels a
// figure is taken over with 255. Every other level is left out rather than
// guessed at, so a mask of another dataset cannot widen what is scored.
#include "eval/eval.h"
#include "main/failure.h"
#include "run/image_format.h"

#include <cstdio>
#include <limits>

void eval_apply_mask(const char *filename, int width, int height, float *truth_arr)
{
    const int kScored = 255;
    // The grey reader's own words would offer PFM and a float file, which
    // no mask is.
    image_format format = FORMAT_NONE;
    image_format_of(filename, &format);
    int bit_depth = 0;
    if (format == FORMAT_PNG)
        eval_png_bit_depth(filename, &bit_depth);
    if (bit_depth == 16)
        file_error(filename, "a mask is an 8-bit grey image (255: scored), and this PNG is "
                             "16-bit");
    if (format == FORMAT_NONE) {
        char images[80], problem[160];
        image_extensions_named("", ", ", " or ", images, sizeof images);
        snprintf(problem, sizeof problem, "a mask is an 8-bit grey image (255: scored): %s",
                 images);
        file_error(filename, problem);
    }
    int mask_width = 0, mask_height = 0;
    int *grey = nullptr;
    eval_read_grey_image(filename, &mask_width, &mask_height, &grey);
    if (mask_width != width || mask_height != height) {
        free(grey);
        char problem[160];
        snprintf(problem, sizeof problem, "the mask is %d x %d but the map is %d x %d", mask_width,
                 mask_height, width, height);
        file_error(filename, problem);
    }
    const size_t n = (size_t)width * height;
    for (size_t p = 0; p < n; p++)
        if (grey[p] != kScored)
            truth_arr[p] = std::numeric_limits<float>::infinity();
    free(grey);
}
