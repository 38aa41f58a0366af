// depth/depth_refuse_cloud_name.cpp: depth_refuse_cloud_name
#include "depth/depth.h"
#include "main/failure.h"

void depth_refuse_cloud_name(const char *name)
{
    // Throws as a mistake in the request (status 2), naming the extension data_extension_name
    // gives for PLY.
    failure_throw(VOREX_FAILURE_REQUEST, 2, "%.300s: the point cloud is a PLY file: its name "
                  "must end in .%s", name, data_extension_name(DATA_PLY));
}
