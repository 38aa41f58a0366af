// stereo/stereo_print_verts.cpp: stereo_print_verts
//
// Dumps every vertex in turn; the files have fixed names, so what remains is
// the dump of the last vertex. An empty store writes nothing.
#include "stereo/stereo.h"

void stereo_print_verts(const int *I1_arr, int width, int height, int min_d1, int max_d1,
                        const int *disp_lower_bound, const int *disp_upper_bound, mesh m,
                        const splat_matrix *splat)
{
    for (int v = 0; v <= (*m)->max_index; v++)
        stereo_print_vert(I1_arr, width, height, min_d1, max_d1, disp_lower_bound,
                          disp_upper_bound, m, splat, v);
}
