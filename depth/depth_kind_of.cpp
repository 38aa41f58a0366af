// depth/depth_kind_of.cpp: depth_kind_of
//
// By the text after the last dot, in lower case or capitals, as the map's
// formats are chosen.
#include "depth/depth.h"

#include <cstring>

static bool has_extension(const char *name, const char *lower, const char *upper)
{
    const char *dot = strrchr(name, '.');
    return dot != nullptr && (strcmp(dot + 1, lower) == 0 || strcmp(dot + 1, upper) == 0);
}

void depth_kind_of(const char *name, depth_kind *pkind)
{
    *pkind = has_extension(name, "pfm", "PFM")   ? DEPTH_PFM
             : has_extension(name, "npy", "NPY") ? DEPTH_NPY
                                                 : DEPTH_NONE;
}
