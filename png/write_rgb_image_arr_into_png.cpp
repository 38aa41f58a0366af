// png/write_rgb_image_arr_into_png.cpp: write_rgb_image_arr_into_png
//
// An 8-bit RGB PNG (colour type 2), three bytes per pixel, each the low 8 bits
// of its value (256 -> 0, -1 -> 255); no chunk beyond what libpng requires.
//
// A file that cannot be created or written ends the run through file_error,
// after libpng's own message where it has one; what was written is removed
// first, so no half-written PNG remains.
#include "png/png_files.h"
#include "main/failure.h"

#include <png.h>
#include <sys/stat.h>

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

void write_rgb_image_arr_into_png(const char *filename, int width, int height, const int *image_arr)
{
    FILE *fp = fopen(filename, "wb");
    if (fp == nullptr) {
        char problem[256];
        snprintf(problem, sizeof problem, "cannot open for writing: %s", strerror(errno));
        file_error(filename, problem);
    }
    png_structp png_ptr = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info_ptr = png_ptr != nullptr ? png_create_info_struct(png_ptr) : nullptr;
    if (info_ptr == nullptr) {
        png_destroy_write_struct(&png_ptr, nullptr);
        fclose(fp);
        discard_output(filename);
        file_error(filename, "not enough memory to start the PNG encoder");
    }

    png_bytep *volatile rows = nullptr;   // changed after setjmp, freed after a longjmp
    // Here for longjmp() from libpng's error handler during png_set_IHDR(),
    // png_write_info(), png_write_image() or png_write_end().
    if (setjmp(png_jmpbuf(png_ptr))) {
        free_rows(rows);
        png_destroy_write_struct(&png_ptr, &info_ptr);
        fclose(fp);
        discard_output(filename);
        file_error(filename, "cannot write PNG data");
    }

    png_init_io(png_ptr, fp);
    png_set_IHDR(png_ptr, info_ptr, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_ptr, info_ptr);

    size_t rowbytes = png_get_rowbytes(png_ptr, info_ptr);
    rows = (png_bytep *)myCalloc((size_t)height + 1, sizeof(png_bytep));
    for (int y = 0; y < height; y++) {
        png_bytep row = (png_bytep)myMalloc(rowbytes);
        const int *in = image_arr + (size_t)y * width * 3;
        for (size_t i = 0; i < (size_t)width * 3; i++)
            row[i] = (png_byte)in[i];   // conversion to unsigned is modulo 256
        rows[y] = row;
    }
    png_write_image(png_ptr, rows);
    png_write_end(png_ptr, nullptr);
    free_rows(rows);
    png_destroy_write_struct(&png_ptr, &info_ptr);

    // Buffered bytes reach the file only now; a failure here is a failed write.
    bool failed = ferror(fp) != 0;
    if (fclose(fp) != 0)
        failed = true;
    if (failed) {
        char problem[256];
        snprintf(problem, sizeof problem, "cannot write file: %s", strerror(errno));
        discard_output(filename);
        file_error(filename, problem);
    }
}
