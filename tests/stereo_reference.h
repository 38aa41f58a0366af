// tests/stereo_reference.h: the straightforward formulation of what the
// library builds only in its faster form - grid construction with the bucket
// hash table and a sort, bistochastization table by table - and a pipeline
// made of them, of the library's plain objective (stereo_compute_cost) and of
// liblbfgs called directly. The library's own procedures must match it bit for
// bit.
#ifndef VOREX_TESTS_STEREO_REFERENCE_H
#define VOREX_TESTS_STEREO_REFERENCE_H

#include "stereo/stereo.h"

void reference_create_verts(const int *I1_arr, int width, int height, int sample_rate_spatial,
                            int sample_rate_range, int hash_table_size, mesh *pmesh,
                            splat_matrix **psplat_matrix, int *blur_matrix[BLUR_DIMS],
                            const vorex_sink *sink);
void reference_build_Cn_Cs_matrix(mesh m, const splat_matrix *splat,
                                  int *const blur_matrix[BLUR_DIMS], double **pCn, int **pCs,
                                  const vorex_sink *sink);
void reference_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                     int min_d1, int max_d1, int sample_rate_spatial,
                                     int sample_rate_range, int radius, int epsilon,
                                     double lambda, int max_iterations, int hash_table_size,
                                     int *disp1_arr, const vorex_sink *sink);

#endif
