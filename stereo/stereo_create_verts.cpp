// stereo/stereo_create_verts.cpp: stereo_create_verts
//
// Splats image 1 onto a sparse 5-D grid over (x, y, red, green, blue). Only
// occupied cells become vertices, found through a hash table that lives for
// this call only, so memory follows the number of pixels, not the product of
// the grid sizes. Vertices are numbered in the order a raster scan first meets
// their cell. The parameters are validated by the run driver; width*height may
// be 0, which gives an empty store.
#include "stereo/stereo.h"
#include "main/main.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

// qsort order of the pixel records: by vertex, then by pixel.
static int compare_vert_pixel(const void *a, const void *b)
{
    const vert_pixel *pa = (const vert_pixel *)a;
    const vert_pixel *pb = (const vert_pixel *)b;
    if (pa->vert_index < pb->vert_index)
        return -1;
    if (pa->vert_index > pb->vert_index)
        return 1;
    if (pa->pixel_index < pb->pixel_index)
        return -1;
    if (pa->pixel_index > pb->pixel_index)
        return 1;
    return 0;
}

static int min_int(int a, int b)
{
    return a < b ? a : b;
}

void stereo_create_verts(const int *I1_arr, int width, int height, int sample_rate_spatial,
                         int sample_rate_range, int hash_table_size, mesh *pmesh,
                         splat_matrix **psplat_matrix, int *blur_matrix[BLUR_DIMS])
{
    const int nbr_pixels = width * height;
    vert_pixel *vp_arr = (vert_pixel *)myCalloc((size_t)nbr_pixels, sizeof(vert_pixel));
    hash_table table = (hash_table)myCalloc((size_t)hash_table_size, sizeof(hash_bucket));
    for (int b = 0; b < hash_table_size; b++) {
        table[b].nbr_alloc = 0;
        table[b].nbr_inc = MESH_NBR_INC;
        table[b].max_index = -1;
        table[b].free_index = 0;
        table[b].entries = nullptr;
    }
    mesh m;
    mesh_new(&m);

    // A grid size is the nearest integer to the quotient, a half going up.
    int grid_size[BLUR_DIMS];
    grid_size[0] = (int)((double)width / (double)sample_rate_spatial + 0.5);
    grid_size[1] = (int)((double)height / (double)sample_rate_spatial + 0.5);
    grid_size[2] = (int)(256.0 / (double)sample_rate_range + 0.5);
    grid_size[3] = grid_size[2];
    grid_size[4] = grid_size[2];
    const double step_x = (double)width / (double)grid_size[0];
    const double step_y = (double)height / (double)grid_size[1];
    const double step_c = 256.0 / (double)grid_size[2];
    printf("Size of bilateral grid = %d x %d x %d x %d x %d\n", grid_size[0], grid_size[1],
           grid_size[2], grid_size[3], grid_size[4]);

    int nbr_verts = 0;
    for (int j = 0; j < height; j++) {
        const int y = min_int((int)((double)j / step_y), grid_size[1] - 1);
        for (int i = 0; i < width; i++) {
            const int p = j * width + i;
            const int *rgb = I1_arr + 3 * (size_t)p;
            int coordinates[5];
            coordinates[0] = min_int((int)((double)i / step_x), grid_size[0] - 1);
            coordinates[1] = y;
            for (int k = 0; k < 3; k++)
                coordinates[2 + k] = min_int((int)((double)rgb[k] / step_c), grid_size[2 + k] - 1);
            int index;
            hash_table_get_vert(table, hash_table_size, m, coordinates, &index);
            if (index == -1) {
                mesh_create_vert(m, coordinates, &index);
                hash_table_insert_vert(table, hash_table_size, m, index);
                nbr_verts++;
            }
            vp_arr[p].vert_index = index;
            vp_arr[p].pixel_index = p;
        }
    }

    int max_bucket = 0;
    for (int b = 0; b < hash_table_size; b++)
        if (table[b].max_index + 1 > max_bucket)
            max_bucket = table[b].max_index + 1;
    // An empty image has no vertices; print NaN rather than divide by zero.
    const double ratio = nbr_verts > 0 ? (double)nbr_pixels / (double)nbr_verts
                                       : std::numeric_limits<double>::quiet_NaN();
    printf("Nbr of pixels = %d\n", nbr_pixels);
    printf("Nbr of verts = %d\n", nbr_verts);
    printf("Ratio of pixels to verts = %f\n", ratio);
    printf("Max nbr of verts in hash table = %d\n", max_bucket);

    qsort(vp_arr, (size_t)nbr_pixels, sizeof(vert_pixel), compare_vert_pixel);

    splat_matrix *splat = (splat_matrix *)myMalloc(sizeof(splat_matrix));
    splat->nbr_pixels = nbr_pixels;
    splat->nbr_verts = nbr_verts;
    splat->weight_arr = (int *)myCalloc((size_t)nbr_pixels, sizeof(int));
    splat->pixel_arr = (int *)myCalloc((size_t)nbr_pixels, sizeof(int));
    splat->offset_arr = (int *)myCalloc((size_t)nbr_verts + 1, sizeof(int));
    for (int i = 0; i < nbr_pixels; i++) {
        splat->weight_arr[i] = 1;
        splat->pixel_arr[i] = vp_arr[i].pixel_index;
        if (i == 0 || vp_arr[i].vert_index != vp_arr[i - 1].vert_index)
            splat->offset_arr[vp_arr[i].vert_index] = i;
    }
    splat->offset_arr[nbr_verts] = nbr_pixels;

    for (int d = 0; d < BLUR_DIMS; d++)
        blur_matrix[d] = (int *)myCalloc(3 * (size_t)nbr_verts, sizeof(int));
    for (int v = 0; v <= (*m)->max_index; v++) {
        int coordinates[5];
        mesh_vert_get_data(m, v, coordinates);
        for (int d = 0; d < BLUR_DIMS; d++) {
            const int c = coordinates[d];
            if (c < 0 || c > grid_size[d] - 1)
                error_handler("stereo_create_verts");
            int *triple = blur_matrix[d] + 3 * (size_t)v;
            triple[1] = v;
            int nbr;
            coordinates[d] = c - 1 > 0 ? c - 1 : 0;
            hash_table_get_vert(table, hash_table_size, m, coordinates, &nbr);
            triple[0] = nbr == -1 ? v : nbr;
            coordinates[d] = min_int(c + 1, grid_size[d] - 1);
            hash_table_get_vert(table, hash_table_size, m, coordinates, &nbr);
            triple[2] = nbr == -1 ? v : nbr;
            coordinates[d] = c;
        }
    }

    free(vp_arr);
    for (int b = 0; b < hash_table_size; b++)
        free(table[b].entries);
    free(table);
    *pmesh = m;
    *psplat_matrix = splat;
}
