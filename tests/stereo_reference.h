// tests/stereo_reference.h: the straightforward formulation of the back half
// of the disparity method - grid construction with the bucket hash table and
// a sort, bistochastization table by table, the objective with five
// temporaries and a pass over every pixel, the optimisation and the pipeline
// built on them - kept as the reference that the library's faster procedures
// must match bit for bit.
#ifndef VOREX_TESTS_STEREO_REFERENCE_H
#define VOREX_TESTS_STEREO_REFERENCE_H

#include "stereo/stereo.h"

void reference_create_verts(const int *I1_arr, int width, int height, int sample_rate_spatial,
                            int sample_rate_range, int hash_table_size, mesh *pmesh,
                            splat_matrix **psplat_matrix, int *blur_matrix[BLUR_DIMS]);
void reference_build_Cn_Cs_matrix(mesh m, const splat_matrix *splat,
                                  int *const blur_matrix[BLUR_DIMS], double **pCn, int **pCs);
// D(v, d) summed over the vertex's pixels.
long long reference_vert_data_cost(const splat_matrix *splat, const int *disp_lower_bound,
                                   const int *disp_upper_bound, int v, long long d);
void reference_compute_cost(mesh m, const splat_matrix *splat, int *const blur_matrix[BLUR_DIMS],
                            const double *Cn, const int *Cs, double lambda, const double *x,
                            const int *disp_lower_bound, const int *disp_upper_bound, double *pfx,
                            double **pgradient);
void reference_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                     int min_d1, int max_d1, int sample_rate_spatial,
                                     int sample_rate_range, int radius, int epsilon,
                                     double lambda, int max_iterations, int hash_table_size,
                                     int *disp1_arr);

#endif
