// png/read_png_description.cpp: read_png_description
//
// Only what comes before the image data is read: the tool's writers put the
// chunk there. A file libpng refuses has no description here; reading its
// pixels is what reports why.
#include "png/png_files.h"

#include <png.h>

#include <cstdio>
#include <cstring>

// libpng's messages belong to the read that fails, not to this look.
static void quiet_warning(png_structp, png_const_charp) {}
[[noreturn]] static void quiet_error(png_structp png_ptr, png_const_charp)
{
    png_longjmp(png_ptr, 1);
}

void read_png_description(const char *filename, char *description, size_t size)
{
    if (size == 0)
        return;
    description[0] = '\0';
    FILE *fp = fopen(filename, "rb");
    if (fp == nullptr)
        return;
    png_structp png_ptr =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    png_infop info_ptr = png_ptr != nullptr ? png_create_info_struct(png_ptr) : nullptr;
    if (info_ptr == nullptr) {
        png_destroy_read_struct(&png_ptr, nullptr, nullptr);
        fclose(fp);
        return;
    }
    // Here for longjmp() from libpng's error handler during png_read_info().
    if (setjmp(png_jmpbuf(png_ptr))) {
        png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
        fclose(fp);
        description[0] = '\0';
        return;
    }
    png_init_io(png_ptr, fp);
    png_read_info(png_ptr, info_ptr);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png_ptr, info_ptr, &texts, &count);
    for (int i = 0; i < count; i++)
        if (strcmp(texts[i].key, "Description") == 0) {
            snprintf(description, size, "%s", texts[i].text);
            break;
        }
    png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
    fclose(fp);
}
