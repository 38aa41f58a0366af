// stereo/stereo_lbfgs.cpp: stereo_lbfgs
//
// Minimises the objective of stereo_compute_cost over one disparity per grid
// vertex with liblbfgs. The library hands its callbacks no problem, only a null
// instance, so the problem lives in the process-wide global_* state defined
// here, which the pipeline fills just before the call. Only max_iterations is
// changed from the library's defaults. Whatever status the library returns,
// the point it reached is the solution.
#include "main/failure.h"
#include "stereo/stereo.h"

#include <lbfgs.h>

#include <cstdlib>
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

// Made by stereo_lbfgs from the problem state before the first evaluation and
// released after the last, so that an evaluation allocates nothing and costs
// time in proportion to the vertices.
static stereo_data_cost *evaluate_data_cost;
static double *evaluate_work_p;

static lbfgsfloatval_t evaluate(void *instance, const lbfgsfloatval_t *x, lbfgsfloatval_t *g,
                                const int n, const lbfgsfloatval_t step)
{
    (void)instance, (void)step;
    if (n != (*global_mesh)->max_index + 1)
        error_handler("stereo_lbfgs");
    double fx = 0;
    stereo_evaluate_cost(n, global_blur_matrix, global_Cn_matrix, global_Cs_matrix, global_lambda,
                         evaluate_data_cost, x, evaluate_work_p, &fx, g);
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

    stereo_build_data_cost(global_splat_matrix, global_disp_lower_bound, global_disp_upper_bound,
                           &evaluate_data_cost);
    const size_t count = n > 0 ? (size_t)n : 1;
    evaluate_work_p = (double *)myCalloc(count, sizeof(double));
    lbfgsfloatval_t fx = 0;
    int status = lbfgs(n, x, &fx, evaluate, progress, nullptr, &parameters);
    stereo_free_data_cost(evaluate_data_cost);
    free(evaluate_work_p);
    evaluate_data_cost = nullptr;
    printf("L-BFGS optimization terminated with status code = %d\n", status);
    printf("  fx = %f\n", fx);

    double *solution = (double *)myCalloc(n > 0 ? (size_t)n : 0, sizeof(double));
    if (n > 0)
        memcpy(solution, x, (size_t)n * sizeof(double));
    lbfgs_free(x);
    *psolution = solution;
}
