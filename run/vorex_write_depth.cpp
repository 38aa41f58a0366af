// run/vorex_write_depth.cpp: vorex_write_depth
#include "depth/depth.h"
#include "main/failure.h"

void vorex_write_depth(const char *filename, const vorex_camera *camera, int width, int height,
                       const float *disp_arr, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is written
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_write_depth", {{filename, "filename"}, {camera, "camera"},
                                         {disp_arr, "disp_arr"}});
        depth_kind kind;
        // The file name's extension picks the kind of depth file, and a name with no known kind is
        // refused before the size is looked at.
        depth_kind_of(filename, &kind);
        if (kind == DEPTH_NONE)
            depth_refuse_name(filename);
        // The product is taken in long long so that a large pair such as 50000 x 50000 (2.5e9)
        // cannot wrap an int before it is compared with VOREX_MAX_PIXELS.
        if (width < 1 || height < 1 || (long long)width * height > VOREX_MAX_PIXELS)
            failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: no map of %d x %d pixels to take "
                          "depths from", filename, width, height);
        vorex_camera scaled;
        // depth_write is given the camera that depth_camera_for_pair fills for a map of width x
        // height, not the caller's camera.
        depth_camera_for_pair(camera, "camera", width, height, &scaled);
        depth_write(filename, kind, &scaled, width, height, disp_arr);
    });
}
