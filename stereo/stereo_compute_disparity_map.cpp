// stereo/stereo_compute_disparity_map.cpp: stereo_compute_disparity_map
//
// The whole disparity method, stage by stage, each announced on stdout before
// and after it runs: bounds, the two diagnostic images (duh_disp.tiff,
// duh_conf.tiff), the bilateral grid, bistochastization, the L-BFGS
// optimisation over the grid vertices, and the slicing of the vertex
// disparities back to the pixels. The pipeline owns every structure of the
// back half for the length of the call and frees them all.
#include "image/image.h"
#include "main/failure.h"
#include "stereo/stereo.h"
#include "tiff/tiff_files.h"

#include <cmath>

// Rounds half away from zero, then clamps to min_d1 and, last, to max_d1 (so a
// reversed range yields max_d1). Done in double so that no value the optimiser
// returns - however far off, even NaN - is converted outside the int range.
static int slice_disparity(double x, int min_d1, int max_d1)
{
    double r = x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    if (!(r >= min_d1))
        r = min_d1;
    if (r > max_d1)
        r = max_d1;
    return (int)r;
}

void stereo_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                  int min_d1, int max_d1, int sample_rate_spatial,
                                  int sample_rate_range, int radius, int epsilon, double lambda,
                                  int max_iterations, int hash_table_size, int *disp1_arr)
{
    const size_t nbr_pixels = (size_t)width * (size_t)height;
    int *disp_lower_bound = nullptr;
    int *disp_upper_bound = nullptr;

    printf("Computing the disparity lower and upper bounds ...\n");
    stereo_compute_disparity_bounds(I1_arr, I2_arr, width, height, min_d1, max_d1, radius, epsilon,
                                    &disp_lower_bound, &disp_upper_bound);
    printf("Computing the disparity lower and upper bounds ... done.\n");

    int *unsmoothed = (int *)myCalloc(nbr_pixels, sizeof(int));
    stereo_compute_disparity_map_unsmoothed(width, height, disp_lower_bound, disp_upper_bound,
                                            unsmoothed);
    int *normalized = (int *)myCalloc(nbr_pixels, sizeof(int));
    image_normalize(unsmoothed, normalized, width * height, min_d1, max_d1);
    write_image_arr_into_tiff("duh_disp.tiff", width, height, normalized);
    free(unsmoothed);
    free(normalized);

    int *confidence = (int *)myCalloc(nbr_pixels, sizeof(int));
    stereo_compute_confidence_map(width, height, min_d1, max_d1, disp_lower_bound,
                                  disp_upper_bound, confidence);
    write_image_arr_into_tiff("duh_conf.tiff", width, height, confidence);
    free(confidence);

    mesh vertices = nullptr;
    splat_matrix *splat = nullptr;
    int *blur_matrix[BLUR_DIMS] = {};
    printf("Creating the bilateral space verts ...\n");
    stereo_create_verts(I1_arr, width, height, sample_rate_spatial, sample_rate_range,
                        hash_table_size, &vertices, &splat, blur_matrix);
    printf("Creating the bilateral space verts ... done.\n");

    double *Cn = nullptr;
    int *Cs = nullptr;
    printf("Building the Cn and Cs matrix ...\n");
    stereo_build_Cn_Cs_matrix(I1_arr, width, height, vertices, splat, blur_matrix, &Cn, &Cs);
    printf("Building the Cn and Cs matrix ... done.\n");

    printf("Performing the L-BFGS optimization ...\n");
    global_image_arr = I1_arr;
    global_width = width;
    global_height = height;
    global_min_d = min_d1;
    global_max_d = max_d1;
    global_mesh = vertices;
    global_splat_matrix = splat;
    for (int d = 0; d < BLUR_DIMS; d++)
        global_blur_matrix[d] = blur_matrix[d];
    global_Cn_matrix = Cn;
    global_Cs_matrix = Cs;
    global_lambda = lambda;
    global_disp_lower_bound = disp_lower_bound;
    global_disp_upper_bound = disp_upper_bound;
    double *solution = nullptr;
    stereo_lbfgs(max_iterations, &solution);
    printf("Performing the L-BFGS optimization ... done.\n");

    printf("Transfering the disparities to pixel-space ...\n");
    const int max_index = (*vertices)->max_index;
    int *pixel_vert = (int *)myCalloc(nbr_pixels, sizeof(int));
    for (int v = 0; v <= max_index; v++)
        for (int k = splat->offset_arr[v]; k < splat->offset_arr[v + 1]; k++)
            pixel_vert[splat->pixel_arr[k]] = v;
    for (size_t p = 0; p < nbr_pixels; p++)
        disp1_arr[p] = slice_disparity(solution[pixel_vert[p]], min_d1, max_d1);
    printf("Transfering the disparities to pixel-space ... done.\n");

    stereo_free_verts(vertices, splat, blur_matrix);
    free(Cn);
    free(Cs);
    free(disp_lower_bound);
    free(disp_upper_bound);
    free(solution);
    free(pixel_vert);
}
