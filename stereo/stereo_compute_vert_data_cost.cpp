// stereo/stereo_compute_vert_data_cost.cpp: stereo_compute_vert_data_cost
//
// The image, its size and the disparity range come with the rest of the
// problem and are not used. A cost beyond the 32-bit range (a huge vertex at a
// disparity far outside the search range) saturates instead of wrapping.
#include "stereo/stereo.h"

#include <climits>

void stereo_compute_vert_data_cost(const int *I1_arr, int width, int height, int min_d1,
                                   int max_d1, const splat_matrix *splat,
                                   const int *disp_lower_bound, const int *disp_upper_bound,
                                   int vert_index, int d, int *pcost)
{
    (void)I1_arr, (void)width, (void)height, (void)min_d1, (void)max_d1;
    long long cost = stereo_vert_data_cost_wide(splat, disp_lower_bound, disp_upper_bound,
                                                vert_index, d);
    *pcost = cost > INT_MAX ? INT_MAX : (int)cost;
}
