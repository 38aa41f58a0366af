// run/vorex_camera_for_pair.cpp: vorex_camera_for_pair
#include "depth/depth.h"
#include "main/failure.h"

void vorex_camera_for_pair(const vorex_camera *camera, int width, int height, vorex_camera *out,
                           vorex_failure *failure)
{
    vorex_camera scaled;
    failure_catch(nullptr, failure, [&] {
        if (camera == nullptr || out == nullptr)
            failure_throw(VOREX_FAILURE_SETTING, 1, "vorex_camera_for_pair: no camera given");
        depth_camera_for_pair(camera, "camera", width, height, &scaled);
    });
    if (failure->status == 0)
        *out = scaled;
}
