// run/vorex_write_cloud.cpp: vorex_write_cloud
#include "depth/depth.h"
#include "main/failure.h"

void vorex_write_cloud(const char *filename, const vorex_camera *camera, int width, int height,
                       const float *disp_arr, const int *rgb_arr, const int *confidence_arr,
                       int min_confidence, vorex_failure *failure)
{
    failure_catch(nullptr, failure, [&] {
        if (filename == nullptr || camera == nullptr)
            failure_throw(VOREX_FAILURE_SETTING, 1, "vorex_write_cloud: no %s given",
                          filename == nullptr ? "file name" : "camera");
        if (!depth_is_cloud_name(filename))
            failure_throw(VOREX_FAILURE_REQUEST, 2, "%.300s: the point cloud is a PLY file: its "
                          "name must end in .ply", filename);
        if (disp_arr == nullptr || rgb_arr == nullptr || confidence_arr == nullptr ||
            width < 1 || height < 1 || (long long)width * height > VOREX_MAX_PIXELS)
            failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: a cloud needs a map, image 1 and "
                          "the confidence, each of %d x %d pixels", filename, width, height);
        if (min_confidence < 0 || min_confidence > 255)
            failure_throw(VOREX_FAILURE_SETTING, 1, "min_confidence: %d is outside 0..255",
                          min_confidence);
        vorex_camera scaled;
        depth_camera_for_pair(camera, "camera", width, height, &scaled);
        depth_write_cloud(filename, &scaled, width, height, disp_arr, rgb_arr, confidence_arr,
                          min_confidence);
    });
}
