// depth/depth_refuse_name.cpp: depth_refuse_name
#include "depth/depth.h"
#include "main/failure.h"

void depth_refuse_name(const char *name)
{
    char names[120];
    // The accepted endings come from depth_names_list, written into 120 bytes, so the message
    // follows the formats the table holds.
    depth_names_list(names, sizeof names);
    failure_throw(VOREX_FAILURE_REQUEST, 2, "%.300s: the depth map's name must end in %s", name,
                  names);
}
