// run/vorex_write_image.cpp: vorex_write_image
//
// The writers store each value in a byte, so 300 would be written as 44:
// values from a caller are checked here first. The writers themselves keep
// their behaviour for the tool's own maps.
#include "main/failure.h"
#include "jpeg/jpeg_files.h"
#include "png/png_files.h"
#include "tiff/tiff_files.h"

void vorex_write_image(const char *filename, int width, int height, int channels,
                       const int *image_arr, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is written
    // Each check below throws, and the throw ends the call with the first problem found. The order
    // is name, channels, size, values.
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_write_image", {{filename, "filename"}, {image_arr, "image_arr"}});
        image_format format;
        image_format_of(filename, &format);
        // The extension settles the writer. A name it cannot place is refused before the array is
        // read.
        if (format == FORMAT_NONE)
            failure_throw(VOREX_FAILURE_REQUEST, 2,
                          "%.300s: cannot write an image with this file name extension",
                          filename);
        if (channels != 1 && channels != 3)
            failure_throw(VOREX_FAILURE_REQUEST, 2, "%.300s: %d channels: 1 or 3 are written",
                          filename, channels);
        // The product is taken in long long so that, say, 50000 x 50000 cannot wrap an int before
        // the limit check.
        if (width < 1 || height < 1 || (long long)width * height > VOREX_MAX_PIXELS)
            failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: an image of %d x %d pixels cannot "
                          "be written", filename, width, height);
        // The size check bounds width * height, and channels is 1 or 3 here, so count fits in
        // size_t.
        const size_t count = (size_t)width * height * channels;
        // Every value is checked before any writer is called, so a bad value means no writer is
        // reached.
        for (size_t i = 0; i < count; i++)
            if (image_arr[i] < 0 || image_arr[i] > 255) {
                // For example, with 3 channels and width 4, i = 10 gives p = 3. That is channel 1
                // of the pixel at x 3, y 0.
                const size_t p = i / channels;
                failure_throw(VOREX_FAILURE_SETTING, 1,
                              "%.300s: value %d (channel %d of the pixel at x %d, y %d) is "
                              "outside 0..255", filename, image_arr[i], (int)(i % channels),
                              (int)(p % width), (int)(p / width));
            }
        const bool rgb = channels == 3;
        // TIFF and PNG get their own writers. Any other format that passed the name check goes to
        // the JPEG writers, in the RGB or single-channel form.
        if (format == FORMAT_TIFF && rgb)
            write_rgb_image_arr_into_tiff(filename, width, height, image_arr);
        else if (format == FORMAT_TIFF)
            write_image_arr_into_tiff(filename, width, height, image_arr);
        else if (format == FORMAT_PNG && rgb)
            write_rgb_image_arr_into_png(filename, width, height, image_arr);
        else if (format == FORMAT_PNG)
            write_image_arr_into_png(filename, width, height, image_arr);
        else if (rgb)
            write_rgb_image_arr_into_jpeg(filename, width, height, image_arr);
        else
            write_image_arr_into_jpeg(filename, width, height, image_arr);
    });
}
