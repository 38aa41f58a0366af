// image/image_colour_map.cpp: image_colour_map
//
// Viridis, sampled at ten evenly spaced points and interpolated linearly:
// perceptually uniform and readable in grey or by colour-blind viewers, so
// equal steps of disparity look like equal steps of colour. Beside the map
// stands its scale: a bar from lo (bottom) to hi (top) with both ends and the
// middle written in a small built-in font, so a picture read alone still
// says which colour is which disparity.
#include "image/image.h"
#include "main/failure.h"

#include <cmath>
#include <cstdio>
#include <cstring>

static const int VIRIDIS_POINTS = 10;
static const double kViridis[VIRIDIS_POINTS][3] = {
    {68, 1, 84},    {72, 40, 120},  {62, 74, 137},  {49, 104, 142}, {38, 130, 142},
    {31, 158, 137}, {53, 183, 121}, {109, 205, 89}, {180, 222, 44}, {253, 231, 37},
};

// Glyphs of 3 x 5 pixels, a row per 3 bits (most significant bit left), for
// the characters a label can hold.
static const char kGlyphChars[] = "0123456789-.";
static const unsigned char kGlyphs[][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
    {0, 0, 7, 0, 0}, {0, 0, 0, 0, 2},
};
static const int GAP = 4, BAR = 12;     // pixels between map and bar, bar width

static void viridis(double t, int *rgb)
{
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    double s = t * (VIRIDIS_POINTS - 1);
    int i = (int)s;
    if (i > VIRIDIS_POINTS - 2)
        i = VIRIDIS_POINTS - 2;
    double f = s - i;
    for (int c = 0; c < 3; c++)
        rgb[c] = (int)std::lround(kViridis[i][c] + f * (kViridis[i + 1][c] - kViridis[i][c]));
}

// Writes `text` in white with its top-left corner at (x0, y0), each glyph
// pixel a `scale` x `scale` square; what falls outside the image is dropped.
static void draw_text(int *rgb, int width, int height, int x0, int y0, int scale, const char *text)
{
    for (int k = 0; text[k] != '\0'; k++) {
        const char *at = strchr(kGlyphChars, text[k]);
        if (at == nullptr)
            continue;
        const unsigned char *glyph = kGlyphs[at - kGlyphChars];
        for (int gy = 0; gy < 5 * scale; gy++)
            for (int gx = 0; gx < 3 * scale; gx++) {
                int x = x0 + k * 4 * scale + gx, y = y0 + gy;
                if (x < 0 || x >= width || y < 0 || y >= height)
                    continue;
                if ((glyph[gy / scale] >> (2 - gx / scale)) & 1)
                    for (int c = 0; c < 3; c++)
                        rgb[3 * ((size_t)y * width + x) + c] = 255;
            }
    }
}

void image_colour_map(int width, int height, const float *disp_arr, double lo, double hi,
                      int *pout_width, int *pout_height, int **prgb_arr)
{
    const double span = hi > lo ? hi - lo : 1.0;
    const double values[3] = {hi, (lo + hi) / 2.0, lo};
    char labels[3][48];
    size_t label_chars = 0;
    for (int k = 0; k < 3; k++) {
        snprintf(labels[k], sizeof labels[k], "%.*f", span < 10.0 ? 2 : 1, values[k]);
        label_chars = strlen(labels[k]) > label_chars ? strlen(labels[k]) : label_chars;
    }
    const int scale = height >= 240 ? 2 : 1;
    const int label_width = (int)label_chars * 4 * scale;
    const int out_width = width + GAP + BAR + GAP + label_width;
    const int out_height = height > 10 * 5 * scale ? height : 10 * 5 * scale;
    int *rgb = (int *)myCalloc((size_t)out_width * out_height * 3, sizeof(int));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const float d = disp_arr[(size_t)y * width + x];
            int *out = rgb + 3 * ((size_t)y * out_width + x);
            if (std::isfinite(d))
                viridis(((double)d - lo) / span, out);   // non-finite pixels stay black
        }
    // The bar: hi at the top row, lo at the bottom one.
    const int bar_x = width + GAP;
    for (int y = 0; y < out_height; y++) {
        int colour[3];
        viridis(out_height > 1 ? 1.0 - (double)y / (out_height - 1) : 0.0, colour);
        for (int x = bar_x; x < bar_x + BAR; x++)
            memcpy(rgb + 3 * ((size_t)y * out_width + x), colour, sizeof colour);
    }
    const int label_x = bar_x + BAR + GAP, glyph_height = 5 * scale;
    const int rows[3] = {0, (out_height - glyph_height) / 2, out_height - glyph_height};
    for (int k = 0; k < 3; k++)
        draw_text(rgb, out_width, out_height, label_x, rows[k], scale, labels[k]);
    *pout_width = out_width;
    *pout_height = out_height;
    *prgb_arr = rgb;
}
