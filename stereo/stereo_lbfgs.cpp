// stereo/stereo_lbfgs.cpp: stereo_lbfgs
//
// Minimises the objective of stereo_compute_cost over one disparity per grid
// vertex with liblbfgs. The library hands its callbacks no problem, only a null
// instance, so the problem lives in the process-wide global_* state defined
// here, which the pipeline fills just before the call. Only max_iterations is
// changed from the library's defaults. Whatever status the library returns,
// the point it reached is the solution.
#include "main/main.h"
#include "stereo/stereo.h"

#include <lbfgs.h>

#include <cstring>

const int *global_image_arr;
int global_width;
int global_height;
int global_min_d;
int global_max_d;
mesh global_mesh;
const splat_matrix *global_splat_matrix;
int *global_blur_matrix[BLUR_DIMS];
const double *global_Cn_matrix;
const int *global_Cs_matrix;
double global_lambda;
const int *global_disp_lower_bound;
const int *global_disp_upper_bound;

static lbfgsfloatval_t evaluate(void *instance, const lbfgsfloatval_t *x, lbfgsfloatval_t *g,
                                const int n, const lbfgsfloatval_t step)
{
    (void)instance, (void)step;
    if (n != (*global_mesh)->max_index + 1)
        error_handler("stereo_lbfgs");
    double *x_copy = (double *)myCalloc((size_t)n, sizeof(double));
    memcpy(x_copy, x, (size_t)n * sizeof(double));
    double fx = 0;
    double *gradient = nullptr;
    stereo_compute_cost(global_image_arr, global_width, global_height, global_min_d, global_max_d,
                        global_mesh, global_splat_matrix, global_blur_matrix, global_Cn_matrix,
                        global_Cs_matrix, global_lambda, x_copy, global_disp_lower_bound,
                        global_disp_upper_bound, &fx, &gradient);
    memcpy(g, gradient, (size_t)n * sizeof(double));
    free(x_copy);
    free(gradient);
    return fx;
}

static int progress(void *instance, const lbfgsfloatval_t *x, const lbfgsfloatval_t *g,
                    const lbfgsfloatval_t fx, const lbfgsfloatval_t xnorm,
                    const lbfgsfloatval_t gnorm, const lbfgsfloatval_t step, int n, int k, int ls)
{
    (void)instance, (void)x, (void)g, (void)fx, (void)xnorm, (void)gnorm, (void)step, (void)n,
        (void)k, (void)ls;
    return 0;
}

void stereo_lbfgs(int max_iterations, double **psolution)
{
    const int n = (*global_mesh)->max_index + 1;
    lbfgsfloatval_t *x = lbfgs_malloc(n);
    if (x == nullptr) {
        printf("ERROR: Failed to allocate a memory block for variables.\n");
        exit(1);
    }
    const double start = (double)(global_min_d + global_max_d) * 0.5;
    for (int v = 0; v < n; v++)
        x[v] = start;

    lbfgs_parameter_t parameters;
    lbfgs_parameter_init(&parameters);
    parameters.max_iterations = max_iterations;

    lbfgsfloatval_t fx = 0;
    int status = lbfgs(n, x, &fx, evaluate, progress, nullptr, &parameters);
    printf("L-BFGS optimization terminated with status code = %d\n", status);
    printf("  fx = %f\n", fx);

    double *solution = (double *)myCalloc(n > 0 ? (size_t)n : 0, sizeof(double));
    if (n > 0)
        memcpy(solution, x, (size_t)n * sizeof(double));
    lbfgs_free(x);
    *psolution = solution;
}
