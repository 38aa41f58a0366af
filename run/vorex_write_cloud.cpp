// run/vorex_write_cloud.cpp: vorex_write_cloud
//
// The cloud keeps a byte per colour and confidence value, which would clip
// 300 to 255 and -1 to 0 unseen: a caller's values outside 0..255 are
// refused, as the image writer refuses them. A run's own arrays are always
// within, and the run writes its cloud without this check.
#include "depth/depth.h"
#include "main/failure.h"

static void check_bytes(const char *filename, const char *what, const int *arr, int width,
                        int height, int channels)
{
    const size_t count = (size_t)width * height * channels;
    for (size_t i = 0; i < count; i++)
        if (arr[i] < 0 || arr[i] > 255) {
            const size_t p = i / channels;
            failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: %s value %d (channel %d of the pixel "
                          "at x %d, y %d) is outside 0..255", filename, what, arr[i],
                          (int)(i % channels), (int)(p % width), (int)(p / width));
        }
}

void vorex_write_cloud(const char *filename, const vorex_camera *camera, int width, int height,
                       const float *disp_arr, const int *rgb_arr, const int *confidence_arr,
                       int min_confidence, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is written
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_write_cloud", {{filename, "filename"}, {camera, "camera"},
                                         {disp_arr, "disp_arr"}, {rgb_arr, "rgb_arr"},
                                         {confidence_arr, "confidence_arr"}});
        if (!depth_is_cloud_name(filename))
            depth_refuse_cloud_name(filename);
        if (width < 1 || height < 1 || (long long)width * height > VOREX_MAX_PIXELS)
            failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: a cloud needs a map, image 1 and "
                          "the confidence, each of %d x %d pixels", filename, width, height);
        if (min_confidence < 0 || min_confidence > 255)
            failure_throw(VOREX_FAILURE_SETTING, 1, "min_confidence: %d is outside 0..255",
                          min_confidence);
        vorex_camera scaled;
        depth_camera_for_pair(camera, "camera", width, height, &scaled);
        check_bytes(filename, "image 1's", rgb_arr, width, height, 3);
        check_bytes(filename, "confidence", confidence_arr, width, height, 1);
        depth_write_cloud(filename, &scaled, width, height, disp_arr, rgb_arr, confidence_arr,
                          min_confidence);
    });
}
