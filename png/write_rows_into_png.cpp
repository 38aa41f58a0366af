// png/write_rows_into_png.cpp: write_rows_into_png
//
// One row buffer, filled and handed to libpng a row at a time; the bytes are
// those png_write_image would write from a whole image. The buffer is
// allocated before anything else, so running out of memory leaves nothing to
// undo.
//
// The file is written beside the output and put in place whole (see
// output/output_file.h). A file that cannot be created or written ends the run
// through file_error, after libpng's own message where it has one, with
// nothing written left behind and any earlier file under the name untouched.
#include "png/png_writer.h"
#include "main/failure.h"
#include "output/output_file.h"

#include <png.h>

#include <cerrno>
#include <cstring>

// Bytes per pixel of the forms the writers use; 0 for any other.
static int pixel_bytes(int bit_depth, int color_type)
{
    if (bit_depth == 8 && color_type == PNG_COLOR_TYPE_RGB)
        return 3;
    if (bit_depth == 8 && color_type == PNG_COLOR_TYPE_RGB_ALPHA)
        return 4;
    if (bit_depth == 16 && color_type == PNG_COLOR_TYPE_GRAY)
        return 2;
    return 0;
}

void write_rows_into_png(const char *filename, int width, int height, int bit_depth,
                         int color_type, png_row_filler fill, const void *source,
                         const char *description, output_held *held)
{
    const int bytes = pixel_bytes(bit_depth, color_type);
    if (bytes == 0)
        error_handler("write_rows_into_png");
    png_bytep row = (png_bytep)myMalloc((size_t)width * bytes);

    output_file out;
    FILE *fp = output_file_fopen(filename, &out);
    if (fp == nullptr) {
        int err = errno;
        free(row);
        output_file_refuse(filename, err);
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

    // Here for longjmp() from libpng's error handler during png_set_IHDR(),
    // png_write_info(), png_write_row() or png_write_end(). Nothing that
    // changes after this point is used there.
    if (setjmp(png_jmpbuf(png_ptr))) {
        png_destroy_write_struct(&png_ptr, &info_ptr);
        fclose(fp);
        output_file_discard(&out);
        free(row);
        file_error(filename, "cannot write PNG data");
    }

    png_init_io(png_ptr, fp);
    png_set_IHDR(png_ptr, info_ptr, (png_uint_32)width, (png_uint_32)height, bit_depth, color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (description != nullptr) {
        // Before the image data, where a reader that stops there still finds it.
        png_text text = {};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char *>("Description");
        text.text = const_cast<char *>(description);
        png_set_text(png_ptr, info_ptr, &text, 1);
    }
    png_write_info(png_ptr, info_ptr);
    for (int y = 0; y < height; y++) {
        fill(source, width, y, row);
        png_write_row(png_ptr, row);
    }
    png_write_end(png_ptr, nullptr);
    png_destroy_write_struct(&png_ptr, &info_ptr);
    free(row);
    output_file_fclose(fp, &out, held);
}
