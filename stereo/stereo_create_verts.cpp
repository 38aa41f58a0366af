// stereo/stereo_create_verts.cpp: stereo_create_verts
//
// The grid of stereo_create_grid with its splat matrix, which comes from a
// counting pass over the pixels, linear in pixels.
#include "stereo/stereo.h"
#include "main/failure.h"

#include <cstdlib>

void stereo_create_verts(const int *I1_arr, int width, int height, int sample_rate_spatial,
                         int sample_rate_range, int hash_table_size, mesh *pmesh,
                         splat_matrix **psplat_matrix, int *blur_matrix[BLUR_DIMS],
                         const vorex_sink *sink)
{
    const int nbr_pixels = width * height;
    // Everything made here, released in one place when an allocation fails the run.
    int *pixel_vert = nullptr;
    mesh m = nullptr;
    splat_matrix *splat = nullptr;
    for (int d = 0; d < BLUR_DIMS; d++)
        blur_matrix[d] = nullptr;
    try {
        pixel_vert = (int *)myMalloc((nbr_pixels > 0 ? (size_t)nbr_pixels : 1) * sizeof(int));
        int nbr_verts = 0;
        stereo_create_grid(I1_arr, width, height, sample_rate_spatial, sample_rate_range,
                           hash_table_size, &m, pixel_vert, &nbr_verts, blur_matrix, nullptr,
                           sink);

        // Counting pass: pixels grouped by vertex, in increasing pixel order within
        // a vertex - the order of a sort by (vertex, pixel), since pixels are unique.
        splat = (splat_matrix *)myCalloc(1, sizeof(splat_matrix));
        splat->nbr_pixels = nbr_pixels;
        splat->nbr_verts = nbr_verts;
        splat->weight_arr = (int *)myCalloc((size_t)nbr_pixels, sizeof(int));
        splat->pixel_arr = (int *)myCalloc((size_t)nbr_pixels, sizeof(int));
        splat->offset_arr = (int *)myCalloc((size_t)nbr_verts + 1, sizeof(int));
        int *offset = splat->offset_arr;
        for (int p = 0; p < nbr_pixels; p++)
            offset[pixel_vert[p] + 1]++;
        for (int v = 0; v < nbr_verts; v++)
            offset[v + 1] += offset[v];
        // offset[v] serves as the fill position of vertex v, then is restored.
        for (int p = 0; p < nbr_pixels; p++) {
            splat->weight_arr[p] = 1;
            splat->pixel_arr[offset[pixel_vert[p]]++] = p;
        }
        for (int v = nbr_verts; v > 0; v--)
            offset[v] = offset[v - 1];
        offset[0] = 0;
    } catch (...) {
        free(pixel_vert);
        stereo_free_verts(m, splat, blur_matrix);
        throw;
    }
    free(pixel_vert);
    *pmesh = m;
    *psplat_matrix = splat;
}
