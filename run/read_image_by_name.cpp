// run/read_image_by_name.cpp: read_image_by_name
#include "run/image_format.h"
#include "main/failure.h"

// Chooses the reader from the file's extension. An unknown extension goes to file_error with every
// table extension listed; otherwise the chosen reader fills the width, the height and the RGB
// array.
void read_image_by_name(const char *filename, int *pw, int *ph, int **pimage_arr)
{
    image_format format;
    image_format_of(filename, &format);
    if (format == FORMAT_NONE) {
        char extensions[80], problem[160];
        image_extensions_list(false, extensions, sizeof extensions);
        snprintf(problem, sizeof problem,
                 "cannot read an image with this file name extension (%s)", extensions);
        file_error(filename, problem);
    }
    read_image_into_rgb_image_arr(filename, format, pw, ph, pimage_arr);
}
