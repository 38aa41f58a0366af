// run/vorex_camera_for_pair.cpp: vorex_camera_for_pair
#include "depth/depth.h"
#include "main/failure.h"

void vorex_camera_for_pair(const vorex_camera *camera, int width, int height, vorex_camera *out,
                           vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    // The result goes into a local, so out is written only when status is 0, and a failed call
    // leaves it as it was.
    vorex_camera scaled;
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_camera_for_pair", {{camera, "camera"}, {out, "out"}});
        depth_camera_for_pair(camera, "camera", width, height, &scaled);
    });
    if (failure->status == 0)
        *out = scaled;
}
