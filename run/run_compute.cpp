// run/run_compute.cpp: run_compute
#include "run/run.h"
#include "main/failure.h"
#include "match/match.h"
#include "stereo/stereo.h"

#include <cstring>

// Reuses the result's maps only when both exist and already fit width x height; otherwise frees
// them and allocates zeroed ones. Then the data term decides: VOREX_DATA_COST goes to the cost
// term with `threads` and `context`, and any other value goes to stereo_compute_disparity_map,
// which fills `output`.
void run_compute(const vorex_settings *settings, int threads, match_context *context, int width,
                 int height, const int *I1_arr, const int *I2_arr, const vorex_sink *sink,
                 vorex_result *result)
{
    const vorex_settings *s = settings;
    // The size_t cast comes before the multiply, so 50000 x 50000 (2.5e9) does not overflow int.
    const size_t nbr_pixels = (size_t)width * height;
    // Cleared as fresh ones would be: a stage may leave pixels it does not set.
    if (result->disp_arr != nullptr && result->disp_float_arr != nullptr &&
        result->width == width && result->height == height) {
        memset(result->disp_arr, 0, nbr_pixels * sizeof(int));
        memset(result->disp_float_arr, 0, nbr_pixels * sizeof(float));
    } else {
        vorex_free_result(result);
        result->disp_arr = (int *)myCalloc(nbr_pixels, sizeof(int));
        result->disp_float_arr = (float *)myCalloc(nbr_pixels, sizeof(float));
    }
    // Zeroed before either stage runs, so a stage that throws leaves none of an earlier run's
    // counts here.
    result->lbfgs_status = 0;
    result->nbr_verts = 0;
    // Both counts start at 0. The cost term sets only nbr_verts, so lbfgs_status stays 0 for it.
    stereo_map_output output = {result->disp_float_arr, 0, 0};
    if (s->data_term == VOREX_DATA_COST)
        match_compute_disparity_map(width, height, I1_arr, I2_arr, s->min_d1, s->max_d1,
                                    s->sample_rate_spatial, s->sample_rate_range,
                                    s->hash_table_size, s->median_passes, threads, context,
                                    result->disp_arr,
                                    result->disp_float_arr, &output.nbr_verts, sink);
    else
        stereo_compute_disparity_map(width, height, I1_arr, I2_arr, s->min_d1, s->max_d1,
                                     s->sample_rate_spatial, s->sample_rate_range, s->radius,
                                     s->epsilon, s->lambda, s->max_iterations,
                                     s->hash_table_size, result->disp_arr, &output, sink);
    // Set only once a stage has returned, with the counts it left in `output`.
    result->width = width;
    result->height = height;
    result->lbfgs_status = output.lbfgs_status;
    result->nbr_verts = output.nbr_verts;
}
