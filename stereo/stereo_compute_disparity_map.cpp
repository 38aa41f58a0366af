// stereo/stereo_compute_disparity_map.cpp: stereo_compute_disparity_map
//
// The whole disparity method, stage by stage, each announced to the sink
// before and after it runs: bounds, the two diagnostic maps (handed to the
// sink as "duh_disp.tiff" and "duh_conf.tiff"), the bilateral grid,
// bistochastization, the L-BFGS optimisation over the grid vertices, and the
// slicing of the vertex disparities back to the pixels. Every structure a
// stage makes is owned here: the diagnostic maps are freed once the sink has
// had them, the rest when the call ends, with the map or because a stage
// failed the run or the caller cancelled it (heard within the bounds stage
// and the optimisation, and between stages).
#include "image/image.h"
#include "main/failure.h"
#include "main/owned.h"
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

// The grid stereo_create_verts makes, released by stereo_free_verts however
// the run ends.
struct grid {
    mesh vertices = nullptr;
    splat_matrix *splat = nullptr;
    int *blur_matrix[BLUR_DIMS] = {};

    grid() = default;
    grid(const grid &) = delete;
    grid &operator=(const grid &) = delete;
    ~grid() { stereo_free_verts(vertices, splat, blur_matrix); }
};

void stereo_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                  int min_d1, int max_d1, int sample_rate_spatial,
                                  int sample_rate_range, int radius, int epsilon, double lambda,
                                  int max_iterations, int hash_table_size, int *disp1_arr,
                                  stereo_map_output *output, const vorex_sink *sink)
{
    const size_t nbr_pixels = (size_t)width * (size_t)height;

    report_line(sink, "Computing the disparity lower and upper bounds ...\n");
    owned<int> disp_lower_bound, disp_upper_bound;
    stereo_compute_disparity_bounds(I1_arr, I2_arr, width, height, min_d1, max_d1, radius, epsilon,
                                    owned_out(disp_lower_bound), owned_out(disp_upper_bound),
                                    sink);
    report_line(sink, "Computing the disparity lower and upper bounds ... done.\n");
    if (report_cancelled(sink))
        cancel_error();

    {
        const owned<int> unsmoothed = owned_calloc<int>(nbr_pixels);
        stereo_compute_disparity_map_unsmoothed(width, height, disp_lower_bound.get(),
                                                disp_upper_bound.get(), unsmoothed.get());
        const owned<int> normalized = owned_calloc<int>(nbr_pixels);
        image_normalize(unsmoothed.get(), normalized.get(), width * height, min_d1, max_d1);
        diagnostic(sink, "duh_disp.tiff", width, height, normalized.get());
    }
    {
        const owned<int> confidence = owned_calloc<int>(nbr_pixels);
        stereo_compute_confidence_map(width, height, min_d1, max_d1, disp_lower_bound.get(),
                                      disp_upper_bound.get(), confidence.get());
        diagnostic(sink, "duh_conf.tiff", width, height, confidence.get());
    }

    report_line(sink, "Creating the bilateral space verts ...\n");
    grid g;
    stereo_create_verts(I1_arr, width, height, sample_rate_spatial, sample_rate_range,
                        hash_table_size, &g.vertices, &g.splat, g.blur_matrix, sink);
    report_line(sink, "Creating the bilateral space verts ... done.\n");
    if (report_cancelled(sink))
        cancel_error();

    report_line(sink, "Building the Cn and Cs matrix ...\n");
    owned<double> Cn;
    owned<int> Cs;
    stereo_build_Cn_Cs_matrix(I1_arr, width, height, g.vertices, g.splat, g.blur_matrix,
                              owned_out(Cn), owned_out(Cs), sink);
    report_line(sink, "Building the Cn and Cs matrix ... done.\n");
    if (report_cancelled(sink))
        cancel_error();

    report_line(sink, "Performing the L-BFGS optimization ...\n");
    stereo_problem problem;
    stereo_make_problem(min_d1, max_d1, g.vertices, g.splat, g.blur_matrix, Cn.get(), Cs.get(),
                        lambda, disp_lower_bound.get(), disp_upper_bound.get(), &problem);
    int status = 0;
    owned<double> solution;
    stereo_lbfgs(&problem, max_iterations, owned_out(solution), &status, sink);
    report_line(sink, "Performing the L-BFGS optimization ... done.\n");

    report_line(sink, "Transfering the disparities to pixel-space ...\n");
    const int max_index = (*g.vertices)->max_index;
    const owned<int> pixel_vert = owned_calloc<int>(nbr_pixels);
    stereo_pixel_verts(g.splat, pixel_vert.get());
    for (size_t p = 0; p < nbr_pixels; p++)
        disp1_arr[p] = slice_disparity(solution[pixel_vert[p]], min_d1, max_d1);
    if (output != nullptr) {
        if (output->disp_float_arr != nullptr)
            for (size_t p = 0; p < nbr_pixels; p++)
                output->disp_float_arr[p] =
                    (float)clamp_disparity(solution[pixel_vert[p]], min_d1, max_d1);
        output->lbfgs_status = status;
        output->nbr_verts = max_index + 1;
    }
    report_line(sink, "Transfering the disparities to pixel-space ... done.\n");
}
