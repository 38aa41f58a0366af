// depth/depth_is_cloud_name.cpp: depth_is_cloud_name
#include "depth/depth.h"

bool depth_is_cloud_name(const char *name)
{
    data_format format;
    data_format_of(name, &format);
    // Only a name that data_format_of reads as PLY is a cloud's name.
    return format == DATA_PLY;
}
