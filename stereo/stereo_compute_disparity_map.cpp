// stereo/stereo_compute_disparity_map.cpp: stereo_compute_disparity_map
//
// The whole disparity method, stage by stage, each announced to the sink
// before and after it runs: bounds, the two diagnostic maps (handed to the
// sink as "duh_disp.tiff" and "duh_conf.tiff"), the bilateral grid,
// bistochastization, the L-BFGS optimisation over the grid vertices, and the
// slicing of the vertex disparities back to the pixels. The pipeline owns
// every structure of the back half for the length of the call and frees them
// all, also when a stage fails the run or the caller cancels it (heard
// within the bounds stage and the optimisation, and between stages).
#include "image/image.h"
#include "main/failure.h"
#include "stereo/stereo.h"

#include <cmath>

// Clamps to min_d1 and, last, to max_d1 (so a reversed range yields max_d1).
static double clamp_disparity(double r, int min_d1, int max_d1)
{
    if (!(r >= min_d1))
        r = min_d1;
    if (r > max_d1)
        r = max_d1;
    return r;
}

// Rounds half away from zero, then clamps. Done in double so that no value
// the optimiser returns - however far off, even NaN - is converted outside
// the int range.
static int slice_disparity(double x, int min_d1, int max_d1)
{
    double r = x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    return (int)clamp_disparity(r, min_d1, max_d1);
}

static void diagnostic(const vorex_sink *sink, const char *name, int width, int height,
                       const int *image_arr)
{
    if (sink != nullptr && sink->diagnostic != nullptr)
        sink->diagnostic(sink->context, name, width, height, image_arr);
}

// Everything the pipeline holds at some point of the run.
struct pipeline_state {
    int *disp_lower_bound;
    int *disp_upper_bound;
    int *unsmoothed;
    int *normalized;
    int *confidence;
    mesh vertices;
    splat_matrix *splat;
    int *blur_matrix[BLUR_DIMS];
    double *Cn;
    int *Cs;
    double *solution;
    int *pixel_vert;
};

static void release(pipeline_state *s)
{
    stereo_free_verts(s->vertices, s->splat, s->blur_matrix);
    free(s->Cn);
    free(s->Cs);
    free(s->disp_lower_bound);
    free(s->disp_upper_bound);
    free(s->solution);
    free(s->pixel_vert);
    free(s->unsmoothed);
    free(s->normalized);
    free(s->confidence);
}

static void run(pipeline_state *s, int width, int height, const int *I1_arr, const int *I2_arr,
                int min_d1, int max_d1, int sample_rate_spatial, int sample_rate_range,
                int radius, int epsilon, double lambda, int max_iterations, int hash_table_size,
                int *disp1_arr, stereo_map_output *output, const vorex_sink *sink)
{
    const size_t nbr_pixels = (size_t)width * (size_t)height;

    report_line(sink, "Computing the disparity lower and upper bounds ...\n");
    stereo_compute_disparity_bounds(I1_arr, I2_arr, width, height, min_d1, max_d1, radius, epsilon,
                                    &s->disp_lower_bound, &s->disp_upper_bound, sink);
    report_line(sink, "Computing the disparity lower and upper bounds ... done.\n");
    if (report_cancelled(sink))
        cancel_error();

    s->unsmoothed = (int *)myCalloc(nbr_pixels, sizeof(int));
    stereo_compute_disparity_map_unsmoothed(width, height, s->disp_lower_bound,
                                            s->disp_upper_bound, s->unsmoothed);
    s->normalized = (int *)myCalloc(nbr_pixels, sizeof(int));
    image_normalize(s->unsmoothed, s->normalized, width * height, min_d1, max_d1);
    diagnostic(sink, "duh_disp.tiff", width, height, s->normalized);
    free(s->unsmoothed);
    free(s->normalized);
    s->unsmoothed = s->normalized = nullptr;

    s->confidence = (int *)myCalloc(nbr_pixels, sizeof(int));
    stereo_compute_confidence_map(width, height, min_d1, max_d1, s->disp_lower_bound,
                                  s->disp_upper_bound, s->confidence);
    diagnostic(sink, "duh_conf.tiff", width, height, s->confidence);
    free(s->confidence);
    s->confidence = nullptr;

    report_line(sink, "Creating the bilateral space verts ...\n");
    stereo_create_verts(I1_arr, width, height, sample_rate_spatial, sample_rate_range,
                        hash_table_size, &s->vertices, &s->splat, s->blur_matrix, sink);
    report_line(sink, "Creating the bilateral space verts ... done.\n");
    if (report_cancelled(sink))
        cancel_error();

    report_line(sink, "Building the Cn and Cs matrix ...\n");
    stereo_build_Cn_Cs_matrix(I1_arr, width, height, s->vertices, s->splat, s->blur_matrix,
                              &s->Cn, &s->Cs, sink);
    report_line(sink, "Building the Cn and Cs matrix ... done.\n");
    if (report_cancelled(sink))
        cancel_error();

    report_line(sink, "Performing the L-BFGS optimization ...\n");
    stereo_problem problem;
    stereo_make_problem(min_d1, max_d1, s->vertices, s->splat, s->blur_matrix, s->Cn, s->Cs,
                        lambda, s->disp_lower_bound, s->disp_upper_bound, &problem);
    int status = 0;
    stereo_lbfgs(&problem, max_iterations, &s->solution, &status, sink);
    report_line(sink, "Performing the L-BFGS optimization ... done.\n");

    report_line(sink, "Transfering the disparities to pixel-space ...\n");
    const int max_index = (*s->vertices)->max_index;
    s->pixel_vert = (int *)myCalloc(nbr_pixels, sizeof(int));
    stereo_pixel_verts(s->splat, s->pixel_vert);
    for (size_t p = 0; p < nbr_pixels; p++)
        disp1_arr[p] = slice_disparity(s->solution[s->pixel_vert[p]], min_d1, max_d1);
    if (output != nullptr) {
        if (output->disp_float_arr != nullptr)
            for (size_t p = 0; p < nbr_pixels; p++)
                output->disp_float_arr[p] =
                    (float)clamp_disparity(s->solution[s->pixel_vert[p]], min_d1, max_d1);
        output->lbfgs_status = status;
        output->nbr_verts = max_index + 1;
    }
    report_line(sink, "Transfering the disparities to pixel-space ... done.\n");
}

void stereo_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                  int min_d1, int max_d1, int sample_rate_spatial,
                                  int sample_rate_range, int radius, int epsilon, double lambda,
                                  int max_iterations, int hash_table_size, int *disp1_arr,
                                  stereo_map_output *output, const vorex_sink *sink)
{
    pipeline_state s = {};
    try {
        run(&s, width, height, I1_arr, I2_arr, min_d1, max_d1, sample_rate_spatial,
            sample_rate_range, radius, epsilon, lambda, max_iterations, hash_table_size, disp1_arr,
            output, sink);
    } catch (...) {
        release(&s);
        throw;
    }
    release(&s);
}
