// run/vorex_depth.cpp: vorex_depth
#include "depth/depth.h"
#include "main/failure.h"

void vorex_depth(const vorex_camera *camera, int width, int height, const float *disp_arr,
                 float unknown, float *depth_arr, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is written
    failure_catch(nullptr, failure, [&] {
        // Every check and the conversion run inside failure_catch, so each problem ends as a
        // status in failure rather than escaping.
        null_check("vorex_depth", {{camera, "camera"}, {disp_arr, "disp_arr"},
                                   {depth_arr, "depth_arr"}});
        // The product is taken in 64 bits, so a size such as 70000 x 70000 cannot wrap before the
        // limit is compared.
        if (width < 1 || height < 1 || (long long)width * height > VOREX_MAX_PIXELS)
            failure_throw(VOREX_FAILURE_SETTING, 1, "depth: no map of %d x %d pixels to take "
                          "depths from", width, height);
        vorex_camera scaled;
        // The camera is scaled to the map's size before depth_of turns each disparity into a
        // depth.
        depth_camera_for_pair(camera, "camera", width, height, &scaled);
        depth_of(&scaled, width, height, disp_arr, unknown, depth_arr);
    });
}
