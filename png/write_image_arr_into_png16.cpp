// png/write_image_arr_into_png16.cpp: write_image_arr_into_png16
//
// A 16-bit greyscale PNG (colour type 0, bit depth 16), the form in which
// driving benchmarks keep disparities times 256 with 0 for no value. Each
// value is clamped to 0..65535 and stored most significant byte first, as
// PNG requires. Written through a temporary file beside the output and
// renamed over it (main/output_file.h); a failure ends the run through
// file_error with nothing written left behind.
#include "png/png_files.h"
#include "main/failure.h"
#include "main/output_file.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void write_image_arr_into_png16(const char *filename, int width, int height, const int *image_arr)
{
    png_bytep row = (png_bytep)myMalloc((size_t)width * 2);

    output_file out;
    int fd = output_file_open(filename, &out);
    FILE *fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (fp == nullptr) {
        int err = errno;
        if (fd >= 0) {
            close(fd);
            output_file_discard(&out);
        }
        free(row);
        char problem[256];
        snprintf(problem, sizeof problem, "cannot open for writing: %s", strerror(err));
        file_error(filename, problem);
    }
    png_structp png_ptr = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info_ptr = png_ptr != nullptr ? png_create_info_struct(png_ptr) : nullptr;
    if (info_ptr == nullptr) {
        png_destroy_write_struct(&png_ptr, nullptr);
        fclose(fp);
        output_file_discard(&out);
        free(row);
        file_error(filename, "not enough memory to start the PNG encoder");
    }

    // Here for longjmp() from libpng's error handler; nothing that changes
    // after this point is used there.
    if (setjmp(png_jmpbuf(png_ptr))) {
        png_destroy_write_struct(&png_ptr, &info_ptr);
        fclose(fp);
        output_file_discard(&out);
        free(row);
        file_error(filename, "cannot write PNG data");
    }

    png_init_io(png_ptr, fp);
    png_set_IHDR(png_ptr, info_ptr, (png_uint_32)width, (png_uint_32)height, 16,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_ptr, info_ptr);
    for (int y = 0; y < height; y++) {
        const int *in = image_arr + (size_t)y * width;
        for (int x = 0; x < width; x++) {
            int v = in[x] < 0 ? 0 : (in[x] > 65535 ? 65535 : in[x]);
            row[2 * x] = (png_byte)(v >> 8);
            row[2 * x + 1] = (png_byte)(v & 0xff);
        }
        png_write_row(png_ptr, row);
    }
    png_write_end(png_ptr, nullptr);
    png_destroy_write_struct(&png_ptr, &info_ptr);
    free(row);

    bool failed = ferror(fp) != 0;
    if (fclose(fp) != 0)
        failed = true;
    if (failed) {
        char problem[256];
        snprintf(problem, sizeof problem, "cannot write file: %s", strerror(errno));
        output_file_discard(&out);
        file_error(filename, problem);
    }
    output_file_commit(&out);
}
