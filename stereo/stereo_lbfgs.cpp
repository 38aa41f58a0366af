// stereo/stereo_lbfgs.cpp: stereo_lbfgs
//
// Minimises the objective of stereo_compute_cost over one disparity per grid
// vertex with liblbfgs. The problem record goes to the library as its
// instance, which hands it back to the callbacks, so two optimisations may
// run at once. Only max_iterations is changed from the library's defaults.
//
// The library stops by its own rules with a status of 0 or above, or with
// one of its line-search codes (a step at a rounding limit, the iteration
// limit, ...): the point it reached is then the solution, as it always was.
// The codes that say it never ran or broke down fail the run instead, since
// its start point would otherwise pass for a result. A caller's request to
// stop (the sink's cancelled) is heard after each iteration and ends the run
// without the status lines.
#include "main/failure.h"
#include "main/owned.h"
#include "stereo/stereo.h"

#include <lbfgs.h>

#include <cstdlib>
#include <cstring>
#include <memory>

static lbfgsfloatval_t evaluate(void *instance, const lbfgsfloatval_t *x, lbfgsfloatval_t *g,
                                const int n, const lbfgsfloatval_t step)
{
    (void)step;
    const stereo_problem *problem = (const stereo_problem *)instance;
    if (n != (*problem->vertices)->max_index + 1)
        error_handler("stereo_lbfgs");
    double fx = 0;
    stereo_evaluate_cost(n, problem->blur_matrix, problem->Cn, problem->Cs, problem->lambda,
                         problem->data_cost, x, problem->work_p, &fx, g);
    return fx;
}

static int progress(void *instance, const lbfgsfloatval_t *x, const lbfgsfloatval_t *g,
                    const lbfgsfloatval_t fx, const lbfgsfloatval_t xnorm,
                    const lbfgsfloatval_t gnorm, const lbfgsfloatval_t step, int n, int k, int ls)
{
    (void)x, (void)g, (void)fx, (void)xnorm, (void)gnorm, (void)step, (void)n, (void)ls;
    const stereo_problem *problem = (const stereo_problem *)instance;
    report_step(problem->sink, k, problem->max_iterations);
    // What is returned here, when not 0, ends lbfgs() with it as its status;
    // the exception waits until liblbfgs has returned.
    return report_cancelled(problem->sink) ? LBFGSERR_CANCELED : 0;
}

static const char *failure_text(int status)
{
    switch (status) {
    case LBFGSERR_OUTOFMEMORY:
        return "out of memory";
    case LBFGSERR_CANCELED:
        return "cancelled";
    case LBFGSERR_UNKNOWNERROR:
    case LBFGSERR_LOGICERROR:
        return "internal error of the optimiser";
    default:
        return "the optimiser refused its parameters or the problem size";
    }
}

bool stereo_lbfgs_status_is_failure(int status)
{
    return status >= LBFGSERR_UNKNOWNERROR && status <= LBFGSERR_INVALID_ORTHANTWISE_END;
}

// The variables come from liblbfgs's own allocator, which aligns them.
struct variables_release {
    void operator()(lbfgsfloatval_t *x) const noexcept { lbfgs_free(x); }
};

struct data_cost_release {
    void operator()(stereo_data_cost *data_cost) const noexcept
    {
        stereo_free_data_cost(data_cost);
    }
};

void stereo_lbfgs(stereo_problem *problem, int max_iterations, double **psolution, int *pstatus,
                  const vorex_sink *sink)
{
    const int n = (*problem->vertices)->max_index + 1;
    problem->data_cost = nullptr;
    problem->work_p = nullptr;
    problem->sink = sink;
    problem->max_iterations = max_iterations;
    const std::unique_ptr<lbfgsfloatval_t[], variables_release> x(lbfgs_malloc(n));
    if (x == nullptr) {
        report_line(sink, "ERROR: Failed to allocate a memory block for variables.\n");
        memory_error("", (size_t)(n > 0 ? n : 0) * sizeof(lbfgsfloatval_t));
    }
    const double start = (double)(problem->min_d + problem->max_d) * 0.5;
    for (int v = 0; v < n; v++)
        x[v] = start;

    lbfgs_parameter_t parameters;
    lbfgs_parameter_init(&parameters);
    parameters.max_iterations = max_iterations;

    int status = 0;
    lbfgsfloatval_t fx = 0;
    {
        // What the evaluations need, lent to the problem while lbfgs() runs
        // and released before the solution is made.
        std::unique_ptr<stereo_data_cost, data_cost_release> data_cost;
        stereo_build_data_cost(problem->splat, problem->disp_lower_bound,
                               problem->disp_upper_bound, owned_out(data_cost));
        const owned<double> work_p = owned_calloc<double>(n > 0 ? (size_t)n : 1);
        problem->data_cost = data_cost.get();
        problem->work_p = work_p.get();
        status = lbfgs(n, x.get(), &fx, evaluate, progress, problem, &parameters);
        problem->data_cost = nullptr;
        problem->work_p = nullptr;
    }
    if (status == LBFGSERR_CANCELED)   // only the progress callback gives it
        cancel_error();
    report_line(sink, "L-BFGS optimization terminated with status code = %d\n", status);
    report_line(sink, "  fx = %f\n", fx);
    if (stereo_lbfgs_status_is_failure(status)) {
        char problem_text[160];
        snprintf(problem_text, sizeof problem_text, "%s (status %d)", failure_text(status), status);
        failure_throw(VOREX_FAILURE_OPTIMISER, 1, "L-BFGS optimization: %s", problem_text);
    }

    owned<double> solution = owned_calloc<double>(n > 0 ? (size_t)n : 0);
    if (n > 0)
        memcpy(solution.get(), x.get(), (size_t)n * sizeof(double));
    *pstatus = status;
    *psolution = solution.release();
}
