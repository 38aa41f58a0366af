// png/read_png_into_grey16_image_arr.cpp: read_png_into_grey16_image_arr
//
// The reader for maps that keep more than 8 bits: a greyscale PNG of 8 or 16
// bits, each sample as it is stored (no scaling of 8-bit samples to 16). A
// colour or palette file is refused rather than reduced to one channel.
#include "png/png_files.h"
#include "image/image.h"
#include "main/failure.h"

#include <png.h>

#include <cerrno>
#include <cstring>

void read_png_into_grey16_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr)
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
    png_bytep volatile row = nullptr;   // changed after setjmp, freed after a longjmp
    int *volatile grey = nullptr;       // likewise
    // Here for longjmp() from libpng's error handler during png_read_info()
    // or png_read_row().
    if (setjmp(png_jmpbuf(png_ptr))) {
        free(row);
        free(grey);
        png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
        fclose(fp);
        file_error(filename, "not a PNG file, or truncated or corrupt PNG data");
    }
    png_init_io(png_ptr, fp);
    png_read_info(png_ptr, info_ptr);
    const png_uint_32 width = png_get_image_width(png_ptr, info_ptr);
    const png_uint_32 height = png_get_image_height(png_ptr, info_ptr);
    const int color_type = png_get_color_type(png_ptr, info_ptr);
    const int bit_depth = png_get_bit_depth(png_ptr, info_ptr);
    const char *refusal = nullptr;
    if (color_type != PNG_COLOR_TYPE_GRAY)
        refusal = "not a one-channel grey PNG";
    else if (bit_depth != 8 && bit_depth != 16)
        refusal = "a grey PNG of 8 or 16 bits is expected";
    else if (png_get_interlace_type(png_ptr, info_ptr) != PNG_INTERLACE_NONE)
        refusal = "interlaced grey PNG is not supported here";
    try {
        if (refusal != nullptr)
            file_error(filename, refusal);
        image_size_check(filename, (long long)width, (long long)height);
        row = (png_bytep)myMalloc(png_get_rowbytes(png_ptr, info_ptr));
        grey = (int *)myMalloc((size_t)width * height * sizeof(int));
    } catch (const run_failure &) {   // let go of libpng and the file first
        free(row);
        free(grey);
        png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
        fclose(fp);
        throw;
    }
    for (png_uint_32 y = 0; y < height; y++) {
        png_read_row(png_ptr, row, nullptr);
        int *out = grey + (size_t)y * width;
        for (png_uint_32 x = 0; x < width; x++)   // 16-bit samples: most significant byte first
            out[x] = bit_depth == 16 ? (row[2 * x] << 8) | row[2 * x + 1] : row[x];
    }
    free(row);
    png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
    fclose(fp);
    *pw = (int)width;
    *ph = (int)height;
    *pimage_arr = grey;
}
