// stereo/stereo_free_verts.cpp: stereo_free_verts
//
// Releases what stereo_create_verts made: the vertex store, the splat matrix
// and the five neighbour tables. Any of them may be missing (null), as after
// a run that failed while building them; the tables are left null.
#include "mesh/mesh.h"
#include "stereo/stereo.h"

#include <cstdlib>

void stereo_free_verts(mesh m, splat_matrix *splat, int *blur_matrix[BLUR_DIMS])
{
    if (m != nullptr)
        mesh_free(m);
    if (splat != nullptr) {
        free(splat->weight_arr);
        free(splat->pixel_arr);
        free(splat->offset_arr);
        free(splat);
    }
    // The tables are the caller's array: emptied here, so that releasing it
    // again frees nothing twice.
    for (int d = 0; d < BLUR_DIMS; d++) {
        free(blur_matrix[d]);
        blur_matrix[d] = nullptr;
    }
}
