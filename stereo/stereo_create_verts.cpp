// stereo/stereo_create_verts.cpp: stereo_create_verts
//
// The grid of stereo_create_grid with its splat matrix, which comes from a
// counting pass over the pixels, linear in pixels.
#include "stereo/stereo.h"
#include "main/failure.h"
#include "main/owned.h"

void stereo_create_verts(const int *I1_arr, int width, int height, int sample_rate_spatial,
                         int sample_rate_range, int hash_table_size, mesh *pmesh,
                         splat_matrix **psplat_matrix, int *blur_matrix[BLUR_DIMS],
                         const vorex_sink *sink)
{
    const int nbr_pixels = width * height;
    for (int d = 0; d < BLUR_DIMS; d++)
        blur_matrix[d] = nullptr;
    const owned<int> pixel_vert = owned_malloc<int>(nbr_pixels > 0 ? (size_t)nbr_pixels : 1);
    int nbr_verts = 0;
    owned_mesh m;
    int *made[BLUR_DIMS];
    stereo_create_grid(I1_arr, width, height, sample_rate_spatial, sample_rate_range,
                       hash_table_size, owned_out(m), pixel_vert.get(), &nbr_verts, made, nullptr,
                       sink);
    owned<int> blur[BLUR_DIMS];
    for (int d = 0; d < BLUR_DIMS; d++)
        blur[d].reset(made[d]);

    // Counting pass: pixels grouped by vertex, in increasing pixel order within
    // a vertex - the order of a sort by (vertex, pixel), since pixels are unique.
    owned_record<splat_matrix> splat((splat_matrix *)myCalloc(1, sizeof(splat_matrix)));
    splat->nbr_pixels = nbr_pixels;
    splat->nbr_verts = nbr_verts;
    owned<int> weight = owned_calloc<int>((size_t)nbr_pixels);
    owned<int> pixel = owned_calloc<int>((size_t)nbr_pixels);
    owned<int> offset = owned_calloc<int>((size_t)nbr_verts + 1);
    for (int p = 0; p < nbr_pixels; p++)
        offset[pixel_vert[p] + 1]++;
    for (int v = 0; v < nbr_verts; v++)
        offset[v + 1] += offset[v];
    // offset[v] serves as the fill position of vertex v, then is restored.
    for (int p = 0; p < nbr_pixels; p++) {
        weight[p] = 1;
        pixel[offset[pixel_vert[p]]++] = p;
    }
    for (int v = nbr_verts; v > 0; v--)
        offset[v] = offset[v - 1];
    offset[0] = 0;

    splat->weight_arr = weight.release();
    splat->pixel_arr = pixel.release();
    splat->offset_arr = offset.release();
    for (int d = 0; d < BLUR_DIMS; d++)
        blur_matrix[d] = blur[d].release();
    *pmesh = m.release();
    *psplat_matrix = splat.release();
}
