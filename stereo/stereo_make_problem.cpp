// stereo/stereo_make_problem.cpp: stereo_make_problem
//
// The one place the optimisation's problem is filled, for the pipeline, the
// tests and the benchmarks alike: every reference it borrows, and nothing yet
// of what stereo_lbfgs makes and sets for the length of its call.
#include "stereo/stereo.h"

void stereo_make_problem(int min_d, int max_d, mesh vertices, const splat_matrix *splat,
                         int *const blur_matrix[BLUR_DIMS], const double *Cn, const int *Cs,
                         double lambda, const int *disp_lower_bound, const int *disp_upper_bound,
                         stereo_problem *problem)
{
    *problem = {};
    problem->min_d = min_d;
    problem->max_d = max_d;
    problem->vertices = vertices;
    problem->splat = splat;
    for (int d = 0; d < BLUR_DIMS; d++)
        problem->blur_matrix[d] = blur_matrix[d];
    problem->Cn = Cn;
    problem->Cs = Cs;
    problem->lambda = lambda;
    problem->disp_lower_bound = disp_lower_bound;
    problem->disp_upper_bound = disp_upper_bound;
}
