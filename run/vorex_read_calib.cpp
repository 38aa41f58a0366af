// run/vorex_read_calib.cpp: vorex_read_calib
#include "depth/depth.h"
#include "main/failure.h"

void vorex_read_calib(const char *path, vorex_camera *camera, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is read
    // Read into a local record, so the caller's camera changes only when the null checks and the
    // whole read succeed.
    vorex_camera read;
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_read_calib", {{path, "path"}, {camera, "camera"}});
        depth_read_calib(path, &read);
    });
    if (failure->status == 0)
        *camera = read;
}
