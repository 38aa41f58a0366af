// run/vorex_read_calib.cpp: vorex_read_calib
#include "depth/depth.h"
#include "main/failure.h"

void vorex_read_calib(const char *path, vorex_camera *camera, vorex_failure *failure)
{
    vorex_camera read;
    failure_catch(nullptr, failure, [&] {
        if (path == nullptr || camera == nullptr)
            failure_throw(VOREX_FAILURE_SETTING, 1, "vorex_read_calib: no %s given",
                          path == nullptr ? "file name" : "camera to fill");
        depth_read_calib(path, &read);
    });
    if (failure->status == 0)
        *camera = read;
}
