// stereo/stereo_pixel_verts.cpp: stereo_pixel_verts
//
// The splat matrix read the other way: the vertex of every pixel.
#include "stereo/stereo.h"

void stereo_pixel_verts(const splat_matrix *splat, int *pixel_vert)
{
    for (int v = 0; v < splat->nbr_verts; v++)
        for (int k = splat->offset_arr[v]; k < splat->offset_arr[v + 1]; k++)
            pixel_vert[splat->pixel_arr[k]] = v;
}
