// jpeg/write_image_arr_into_jpeg.cpp: write_image_arr_into_jpeg
//
// A grey image goes out as a three-component colour JPEG with equal channels,
// not a one-component greyscale JPEG, through a temporary RGB copy.
#include "jpeg/jpeg_files.h"
#include "main/failure.h"

void write_image_arr_into_jpeg(const char *filename, int width, int height, const int *image_arr)
{
    size_t npixels = (size_t)width * height;
    int *rgb = (int *)myMalloc(npixels * 3 * sizeof(int));
    for (size_t i = 0; i < npixels; i++)
        rgb[3 * i + 0] = rgb[3 * i + 1] = rgb[3 * i + 2] = image_arr[i];
    try {
        write_rgb_image_arr_into_jpeg(filename, width, height, rgb);
    } catch (const run_failure &) {   // a failed write: the copy is still ours
        free(rgb);
        throw;
    }
    free(rgb);
}
