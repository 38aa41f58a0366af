// png/read_png_description.cpp: read_png_description
//
// Only what comes before the image data is read: the tool's writers put the
// chunk there. A file libpng refuses has no description here; reading its
// pixels is what reports why. The text is taken whole, whatever its length:
// one cut short could lose the range it carries, or cut a number in two.
#include "png/png_files.h"
#include "main/failure.h"

#include <png.h>

#include <cstdio>
#include <cstring>

// libpng's messages belong to the read that fails, not to this look.
static void quiet_warning(png_structp, png_const_charp) {}
[[noreturn]] static void quiet_error(png_structp png_ptr, png_const_charp)
{
    png_longjmp(png_ptr, 1);
}

void read_png_description(const char *filename, char **pdescription)
{
    const char *volatile text = "";
    volatile size_t length = 0;
    char *description = nullptr;
    FILE *fp = fopen(filename, "rb");
    png_structp png_ptr =
        fp == nullptr ? nullptr
                      : png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error,
                                               quiet_warning);
    png_infop info_ptr = png_ptr != nullptr ? png_create_info_struct(png_ptr) : nullptr;
    // Here for longjmp() from libpng's error handler during png_read_info(),
    // before anything below it has changed.
    if (info_ptr != nullptr && setjmp(png_jmpbuf(png_ptr)) == 0) {
        png_init_io(png_ptr, fp);
        png_read_info(png_ptr, info_ptr);
        png_textp texts = nullptr;
        int count = 0;
        png_get_text(png_ptr, info_ptr, &texts, &count);
        for (int i = 0; i < count; i++)
            if (strcmp(texts[i].key, "Description") == 0) {
                text = texts[i].text;
                length = strlen(text);
                break;
            }
    }
    // Copied before libpng lets go of it.
    description = (char *)malloc(length + 1);
    if (description != nullptr)
        memcpy(description, (const char *)text, length + 1);
    png_destroy_read_struct(&png_ptr, info_ptr != nullptr ? &info_ptr : nullptr, nullptr);
    if (fp != nullptr)
        fclose(fp);
    if (description == nullptr)
        memory_error("malloc error in 'read_png_description'", length + 1);
    *pdescription = description;
}
