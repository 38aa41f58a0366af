// run/vorex_depth.cpp: vorex_depth
#include "depth/depth.h"
#include "main/failure.h"

void vorex_depth(const vorex_camera *camera, int width, int height, const float *disp_arr,
                 float unknown, float *depth_arr, vorex_failure *failure)
{
    failure_catch(nullptr, failure, [&] {
        if (disp_arr == nullptr || depth_arr == nullptr || width < 1 || height < 1 ||
            (long long)width * height > VOREX_MAX_PIXELS)
            failure_throw(VOREX_FAILURE_SETTING, 1, "depth: no map of %d x %d pixels to take "
                          "depths from", width, height);
        if (camera == nullptr)
            failure_throw(VOREX_FAILURE_SETTING, 1, "depth: no camera given");
        vorex_camera scaled;
        depth_camera_for_pair(camera, "camera", width, height, &scaled);
        depth_of(&scaled, width, height, disp_arr, unknown, depth_arr);
    });
}
