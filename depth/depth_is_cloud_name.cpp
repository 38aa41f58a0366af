// depth/depth_is_cloud_name.cpp: depth_is_cloud_name
#include "depth/depth.h"

#include <cstring>

bool depth_is_cloud_name(const char *name)
{
    const char *dot = strrchr(name, '.');
    return dot != nullptr && (strcmp(dot + 1, "ply") == 0 || strcmp(dot + 1, "PLY") == 0);
}
