// run/run_read_pair.cpp: run_read_pair
#include "run/run.h"
#include "main/failure.h"
#include "run/image_format.h"

#include <cstdio>

// A classic run picks the reader from the extension and reports an unknown one before failing.
// Other runs leave the choice to read_image_by_name.
static void read_one(const char *filename, bool classic, const vorex_sink *sink, int *pw,
                     int *ph, int **pimage_arr)
{
    if (!classic) {
        read_image_by_name(filename, pw, ph, pimage_arr);
        return;
    }
    image_format format;
    run_format_of(filename, sink, &format);
    if (format == FORMAT_NONE)
        file_error(filename, "cannot read an image with this file name extension");
    read_image_into_rgb_image_arr(filename, format, pw, ph, pimage_arr);
}

void run_read_pair(const char *filename1, const char *filename2, bool classic,
                   const vorex_sink *sink, int *pwidth, int *pheight, int **pI1_arr,
                   int **pI2_arr)
{
    int width1 = 0, height1 = 0, width2 = 0, height2 = 0;
    // Image 1 is read first. If image 2 then fails, *pI1_arr is already set, and the caller still
    // frees it.
    read_one(filename1, classic, sink, &width1, &height1, pI1_arr);
    read_one(filename2, classic, sink, &width2, &height2, pI2_arr);
    // For example, 640 x 480 against 640 x 479 fails on image 2 with the message "image is 640 x
    // 479 but image 1 (...) is 640 x 480".
    if (width2 != width1 || height2 != height1) {
        char problem[FAILURE_MESSAGE_SIZE - 100];
        snprintf(problem, sizeof problem, "image is %d x %d but image 1 (%s) is %d x %d", width2,
                 height2, filename1, width1, height1);
        file_error(filename2, problem);
    }
    *pwidth = width2;
    *pheight = height2;
}
