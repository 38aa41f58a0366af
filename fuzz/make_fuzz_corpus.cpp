// fuzz/make_fuzz_corpus.cpp: main of make_fuzz_corpus
//
// Writes the seed corpus of the fuzz targets into <dir>/tiff, <dir>/png,
// <dir>/jpeg and <dir>/parameter_file. Seeds are generated rather than
// checked in: the project's own writers give the files the tool itself
// produces, and direct calls to the codec libraries give the layouts those
// writers never make (palettes, 16 bits, interlacing, tiles, compression,
// progressive and subsampled JPEG), so the fuzzer starts with every decoder
// path reachable. Images are tiny so that each execution stays fast.
//
// Usage: make_fuzz_corpus <dir>   (the four subdirectories must exist)
#include "jpeg/jpeg_files.h"
#include "main/failure.h"
#include "png/png_files.h"
#include "tiff/tiff_files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>   // after <cstdio>: it uses FILE and size_t without including them
#include <png.h>
#include <tiffio.h>

// Both sizes are below 16, so each tiled TIFF below fits its whole image into the single 16 by 16
// tile at 0,0.
static const int kWidth = 13, kHeight = 7;   // odd sizes reach the partial blocks and rows

// Root directory taken from argv[1]; main sets it before write_corpus, because seed builds every
// output path from it.
static std::string dir;

// With dir "c", seed("png", "grey1.png") gives "c/png/grey1.png"; the subdirectory must already
// exist, or the open fails.
static std::string seed(const char *area, const char *name)
{
    return dir + "/" + area + "/" + name;
}

// A smooth gradient with some noise, as an RGB array of ints.
static std::vector<int> test_image(int width, int height)
{
    std::vector<int> rgb((size_t)width * height * 3);
    // A fixed start state makes every run of the program write the same pixel values.
    unsigned state = 12345;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++) {
                // A linear congruential step; state >> 28 keeps its top four bits, a noise term of
                // 0..15.
                state = state * 1103515245u + 12345u;
                // Channel c of pixel (x, y) sits at 3*(y*width+x)+c; for x=1, y=0, c=2 and noise 5
                // the value is 17+160+5 = 182, and & 255 wraps larger sums back into 0..255.
                rgb[3 * ((size_t)y * width + x) + c] =
                    (x * 17 + y * 29 + c * 80 + (int)(state >> 28)) & 255;
            }
    return rgb;
}

// Exits with status 1 at the first seed that cannot be written; seeds already written stay on
// disk.
static void fail(const std::string &path)
{
    fprintf(stderr, "make_fuzz_corpus: cannot write %s\n", path.c_str());
    exit(1);
}

// ---- PNG layouts the tool's writers never produce ----

static void write_png(const char *name, int color_type, int bit_depth, bool interlaced, bool trns)
{
    std::string path = seed("png", name);
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        fail(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here if any later call on png fails, and fail then ends the program.
    if (setjmp(png_jmpbuf(png)))
        fail(path);
    png_init_io(png, fp);
    png_set_IHDR(png, info, kWidth, kHeight, bit_depth, color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A palette image needs a PLTE chunk before png_write_info; its 16 entries cover every index
    // that 4-bit or masked 8-bit data can hold.
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[16];
        for (int i = 0; i < 16; i++)
            palette[i] = {(png_byte)(i * 16), (png_byte)(255 - i * 16), (png_byte)(i * 7)};
        png_set_PLTE(png, info, palette, 16);
    }
    if (trns) {
        png_byte alphas[4] = {0, 128, 255, 64};
        png_color_16 key = {0, 0, 0, 0, 0};
        // For a palette, four alpha values apply to indices 0..3; for grey, the count is 0 and the
        // key colour, grey 0, becomes the transparent value.
        png_set_tRNS(png, info, alphas, color_type == PNG_COLOR_TYPE_PALETTE ? 4 : 0, &key);
    }
    png_write_info(png, info);
    // Palette and grey images both carry one sample per pixel, so both fall through to 1.
    int channels = color_type == PNG_COLOR_TYPE_RGB          ? 3
                   : color_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                   : color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                             : 1;
    // Row size in bytes, rounded up to whole bytes: 1-bit grey gives (13+7)/8 = 2 and 16-bit RGB
    // gives (624+7)/8 = 78.
    size_t row_bytes = ((size_t)kWidth * channels * bit_depth + 7) / 8;
    std::vector<png_byte> image(row_bytes * kHeight);
    // Byte pattern that also shifts from row to row; 4-bit palette samples are nibbles and so are
    // already within 0..15.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (png_byte)(i * 37 + i / row_bytes * 11);
    if (color_type == PNG_COLOR_TYPE_PALETTE && bit_depth == 8)
        for (png_byte &b : image)
            b &= 15;   // stay inside the 16-entry palette
    std::vector<png_bytep> rows(kHeight);
    for (int y = 0; y < kHeight; y++)
        rows[y] = image.data() + y * row_bytes;
    // png_write_image sets up interlace handling itself, so the same full rows serve the
    // interlaced seeds.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(fp);
}

// ---- TIFF layouts ----

static void write_tiff_variant(const char *name, int samples, int bits, int compression,
                               int photometric, bool tiled, bool separate_planes)
{
    std::string path = seed("tiff", name);
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        fail(path);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // A fourth sample needs an ExtraSamples entry; here it is declared unassociated alpha.
    if (samples == 4) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        // A colormap has 2^bits entries per channel, 16 for the 4-bit seed, so i*4000 stays within
        // uint16_t.
        std::vector<uint16_t> r(1u << bits), g(1u << bits), b(1u << bits);
        for (size_t i = 0; i < r.size(); i++)
            r[i] = (uint16_t)(i * 4000), g[i] = (uint16_t)(65535 - i * 4000),
            b[i] = (uint16_t)(i * 999);
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // The horizontal predictor is asked for only with 8-bit samples; other depths get none.
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, bits == 8 ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
    // Separate planes store one plane per sample with one sample per pixel in each; contiguous
    // storage uses a single plane holding every sample.
    const int planes = separate_planes ? samples : 1;
    const int per_pixel = separate_planes ? 1 : samples;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        // Sized only after the tile dimensions and sample layout are set, because TIFFTileSize
        // computes the size from those fields.
        std::vector<uint8_t> tile((size_t)TIFFTileSize(tif));
        for (size_t i = 0; i < tile.size(); i++)
            tile[i] = (uint8_t)(i * 13);
        // One tile per plane, with the plane index given as the sample argument.
        for (int s = 0; s < planes; s++)
            if (TIFFWriteTile(tif, tile.data(), 0, 0, 0, (uint16_t)s) < 0)
                fail(path);
    } else {
        // Seven rows at three per strip give strips of 3, 3 and 1 rows, so the last strip is
        // partial.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
        // Bytes per row of one plane: 2 for the 1-bit seed, 39 for 8-bit RGB, 78 for 16-bit RGB.
        std::vector<uint8_t> row(((size_t)kWidth * per_pixel * bits + 7) / 8);
        // Rows go out plane by plane, top to bottom within each plane.
        for (int s = 0; s < planes; s++)
            for (int y = 0; y < kHeight; y++) {
                for (size_t i = 0; i < row.size(); i++)
                    row[i] = (uint8_t)(i * 29 + y * 7 + s * 50);
                if (TIFFWriteScanline(tif, row.data(), (uint32_t)y, (uint16_t)s) < 0)
                    fail(path);
            }
    }
    TIFFClose(tif);
}

// ---- JPEG layouts ----

static void write_jpeg(const char *name, int components, bool progressive, int h_sampling,
                       int restart_rows)
{
    std::string path = seed("jpeg", name);
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        fail(path);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, fp);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = components;
    // Four components are taken as CMYK, the only four-channel input written here.
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // jpeg_set_defaults reads in_color_space to choose the stored colour space, so it must come
    // after that field is set.
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&cinfo, 75, TRUE);
    // Only component 0's horizontal factor is changed; its vertical factor keeps the value
    // jpeg_set_defaults gave it.
    if (components == 3)
        cinfo.comp_info[0].h_samp_factor = h_sampling;
    // A nonzero value puts a restart marker after every that many MCU rows; 0 writes none.
    cinfo.restart_in_rows = restart_rows;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    // TRUE writes a complete stream, with every table it needs.
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row((size_t)kWidth * components);
    // One scanline per call, until the library has taken all kHeight rows.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (size_t i = 0; i < row.size(); i++)
            row[i] = (JSAMPLE)(i * 19 + cinfo.next_scanline * 23);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    fclose(fp);
}

// ---- parameter files ----

static void write_text(const char *name, const char *text)
{
    std::string path = seed("parameter_file", name);
    FILE *fp = fopen(path.c_str(), "w");
    // Opening, writing and closing are each checked, since buffered text can fail to reach the
    // file only at fclose.
    if (fp == nullptr || fputs(text, fp) == EOF || fclose(fp) != 0)
        fail(path);
}

static void write_corpus()
{
    std::vector<int> rgb = test_image(kWidth, kHeight);
    // Grey seeds reuse the red channel, and alpha follows p*41 mod 256, so both stay within
    // 0..255.
    std::vector<int> grey((size_t)kWidth * kHeight), alpha((size_t)kWidth * kHeight);
    for (size_t p = 0; p < grey.size(); p++) {
        grey[p] = rgb[3 * p];
        alpha[p] = (int)(p * 41 % 256);
    }

    // What the tool's own writers produce.
    write_rgb_image_arr_into_tiff(seed("tiff", "writer_rgb.tif").c_str(), kWidth, kHeight,
                                  rgb.data());
    write_rgba_image_arr_into_tiff(seed("tiff", "writer_rgba.tif").c_str(), kWidth, kHeight,
                                   rgb.data(), alpha.data());
    write_image_arr_into_tiff(seed("tiff", "writer_grey.tif").c_str(), kWidth, kHeight,
                              grey.data());
    write_rgb_image_arr_into_png(seed("png", "writer_rgb.png").c_str(), kWidth, kHeight,
                                 rgb.data());
    write_rgba_image_arr_into_png(seed("png", "writer_rgba.png").c_str(), kWidth, kHeight,
                                  rgb.data(), alpha.data());
    write_rgb_image_arr_into_jpeg(seed("jpeg", "writer_rgb.jpg").c_str(), kWidth, kHeight,
                                  rgb.data());
    write_image_arr_into_jpeg(seed("jpeg", "writer_grey.jpg").c_str(), kWidth, kHeight,
                              grey.data());

    write_png("palette8_trns.png", PNG_COLOR_TYPE_PALETTE, 8, false, true);
    write_png("palette4.png", PNG_COLOR_TYPE_PALETTE, 4, false, false);
    write_png("grey1.png", PNG_COLOR_TYPE_GRAY, 1, false, false);
    write_png("grey8_trns.png", PNG_COLOR_TYPE_GRAY, 8, false, true);
    write_png("grey_alpha16.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false);
    write_png("rgb16_interlaced.png", PNG_COLOR_TYPE_RGB, 16, true, false);
    write_png("rgba8_interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false);

    write_tiff_variant("rgb_lzw.tif", 3, 8, COMPRESSION_LZW, PHOTOMETRIC_RGB, false, false);
    write_tiff_variant("rgba_deflate_tiled.tif", 4, 8, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB,
                       true, false);
    write_tiff_variant("rgb_packbits_planar.tif", 3, 8, COMPRESSION_PACKBITS, PHOTOMETRIC_RGB,
                       false, true);
    write_tiff_variant("rgb16.tif", 3, 16, COMPRESSION_NONE, PHOTOMETRIC_RGB, false, false);
    write_tiff_variant("palette4.tif", 1, 4, COMPRESSION_NONE, PHOTOMETRIC_PALETTE, false, false);
    write_tiff_variant("bilevel_miniswhite.tif", 1, 1, COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE,
                       false, false);
    write_tiff_variant("separated3_tiled.tif", 3, 8, COMPRESSION_NONE, PHOTOMETRIC_SEPARATED, true,
                       false);

    write_jpeg("progressive.jpg", 3, true, 2, 0);
    write_jpeg("h1v1_restart.jpg", 3, false, 1, 1);
    write_jpeg("grey_progressive.jpg", 1, true, 1, 0);
    write_jpeg("cmyk.jpg", 4, false, 1, 0);

    // Twelve fields on one line; many_lines.txt holds the same count with one field per line.
    write_text("one_line.txt", "left.png right.png 0 16 8 32 2 1 100 1000 2 disp.png\n");
    write_text("many_lines.txt", "left.tif\nright.tif\n-8\n8\n4\n16\n0\n0.25\n0\n1\n10\nout.jpg\n");
    // Written without a final newline, with an exponent, a negative and a mixed-case extension.
    write_text("reversed.txt", "a.jpg b.jpg 30 -2 16 512 12 1e3 7 99991 -1 disp.Tif");
    // The equal fifth and sixth fields and the nan in the eighth field give the fuzz target a seed
    // that starts apart from the ordinary ones.
    write_text("refused.txt", "l.png r.png 5 5 8 32 3 nan 1 0 2 x.png\n");
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_fuzz_corpus <dir>\n");
        return 2;
    }
    // Must be set before write_corpus, because every seed path starts with it.
    dir = argv[1];
    // The project's writers fail by throwing, as they fail a run.
    try {
        write_corpus();
    } catch (const run_failure &failure) {
        fprintf(stderr, "make_fuzz_corpus: %s\n", failure.message);
        return 1;
    }
    return 0;
}
