// png/read_png_into_rgba_image_arr.cpp: read_png_into_rgba_image_arr
//
// The PNG decoder of the tool. libpng's transformations turn every colour
// type and bit depth into 8-bit red, green, blue and alpha (alpha 255 where
// the file has no transparency), so the conversion below sees one layout only.
// Reading stops after the image data: chunks after it are not validated.
//
// Every libpng error comes back to the setjmp below, which releases what the
// call holds and ends the run through file_error after libpng's own message.
#include "png/png_files.h"
#include "image/image.h"
#include "main/failure.h"

#include <png.h>

#include <cerrno>
#include <cstring>

// Row buffers of a null-terminated row-pointer array, then the array itself.
static void free_rows(png_bytep *rows)
{
    if (rows == nullptr)
        return;
    for (png_bytep *row = rows; *row != nullptr; row++)
        free(*row);
    free(rows);
}

void read_png_into_rgba_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr,
                                  int **palpha_arr)
{
    FILE *fp = fopen(filename, "rb");
    if (fp == nullptr) {
        char problem[256];
        snprintf(problem, sizeof problem, "cannot open for reading: %s", strerror(errno));
        file_error(filename, problem);
    }
    png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info_ptr = png_ptr != nullptr ? png_create_info_struct(png_ptr) : nullptr;
    if (info_ptr == nullptr) {
        png_destroy_read_struct(&png_ptr, nullptr, nullptr);
        fclose(fp);
        file_error(filename, "not enough memory to start the PNG decoder");
    }

    png_bytep *volatile rows = nullptr;   // changed after setjmp, freed after a longjmp
    int *volatile rgb = nullptr;          // likewise
    int *volatile alpha = nullptr;
    // Here for longjmp() from libpng's error handler during png_read_info(),
    // png_read_update_info() or png_read_image().
    if (setjmp(png_jmpbuf(png_ptr))) {
        free(rgb);
        free(alpha);
        free_rows(rows);
        png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
        fclose(fp);
        file_error(filename, "not a PNG file, or truncated or corrupt PNG data");
    }

    png_init_io(png_ptr, fp);
    png_read_info(png_ptr, info_ptr);
    png_uint_32 width = png_get_image_width(png_ptr, info_ptr);
    png_uint_32 height = png_get_image_height(png_ptr, info_ptr);
    int color_type = png_get_color_type(png_ptr, info_ptr);
    int bit_depth = png_get_bit_depth(png_ptr, info_ptr);
    try {
        image_size_check(filename, (long long)width, (long long)height);
    } catch (const run_failure &) {   // a refused size: let go of libpng and the file
        png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
        fclose(fp);
        throw;
    }

    if (bit_depth == 16)
        png_set_strip_16(png_ptr);
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png_ptr);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(png_ptr);
    if (png_get_valid(png_ptr, info_ptr, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png_ptr);
    if (color_type == PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_GRAY
        || color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_filler(png_ptr, 0xFF, PNG_FILLER_AFTER);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png_ptr);
    // Lets png_read_image put the passes of an interlaced file together
    // without warning that nobody asked for it.
    png_set_interlace_handling(png_ptr);
    png_read_update_info(png_ptr, info_ptr);

    size_t rowbytes = png_get_rowbytes(png_ptr, info_ptr);
    if (rowbytes != (size_t)width * 4)
        error_handler("read_png_into_rgba_image_arr");   // the transformations give RGBA, 8 bits
    size_t npixels = (size_t)width * height;
    try {
        rows = (png_bytep *)myCalloc((size_t)height + 1, sizeof(png_bytep));
        for (png_uint_32 y = 0; y < height; y++)
            rows[y] = (png_bytep)myMalloc(rowbytes);
        rgb = (int *)myMalloc(npixels * 3 * sizeof(int));
        if (palpha_arr != nullptr)
            alpha = (int *)myMalloc(npixels * sizeof(int));
    } catch (const run_failure &) {   // out of memory: let go of everything first
        free(rgb);
        free(alpha);
        free_rows(rows);
        png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
        fclose(fp);
        throw;
    }
    png_read_image(png_ptr, rows);
    fclose(fp);

    for (png_uint_32 y = 0; y < height; y++) {
        const png_byte *row = rows[y];
        int *rgb_row = rgb + (size_t)y * width * 3;
        for (png_uint_32 x = 0; x < width; x++) {
            rgb_row[3 * x + 0] = row[4 * x + 0];
            rgb_row[3 * x + 1] = row[4 * x + 1];
            rgb_row[3 * x + 2] = row[4 * x + 2];
        }
        if (alpha != nullptr)
            for (png_uint_32 x = 0; x < width; x++)
                alpha[(size_t)y * width + x] = row[4 * x + 3];
    }
    free_rows(rows);
    png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);

    *pw = (int)width;
    *ph = (int)height;
    *pimage_arr = rgb;
    if (palpha_arr != nullptr)
        *palpha_arr = alpha;
}
