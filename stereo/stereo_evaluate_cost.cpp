// stereo/stereo_evaluate_cost.cpp: stereo_evaluate_cost
//
// The objective and gradient of stereo_compute_cost, in the same order of
// floating-point operations, as the optimisation evaluates them: one pass per
// vertex over the five neighbour tables instead of one pass per table (each
// vertex's blur sum still adds the tables in order 0..4, from 0), data costs
// read from tables, and the caller's work vector instead of new ones. The
// data parts of fx are added after the whole smoothness sum, in increasing
// vertex order, as the order of the result demands.
#include "main/failure.h"
#include "stereo/stereo.h"

void stereo_evaluate_cost(int n, int *const blur_matrix[BLUR_DIMS], const double *Cn,
                          const int *Cs, double lambda, const stereo_data_cost *data_cost,
                          const double *x, double *work_p, double *pfx, double *g)
{
    double *p = work_p;
    for (int v = 0; v < n; v++)
        p[v] = Cn[v] * x[v];

    const int *t0 = blur_matrix[0], *t1 = blur_matrix[1], *t2 = blur_matrix[2];
    const int *t3 = blur_matrix[3], *t4 = blur_matrix[4];
    double fx = 0;
    for (int v = 0; v < n; v++) {
        const size_t i = 3 * (size_t)v;
        if ((t0[i + 1] != v) | (t1[i + 1] != v) | (t2[i + 1] != v) | (t3[i + 1] != v) |
            (t4[i + 1] != v))
            error_handler("stereo_compute_cost");
        const double mid = 0.5 * p[v];
        double s = 0.0;
        s = s + ((0.25 * p[t0[i]] + mid) + 0.25 * p[t0[i + 2]]);
        s = s + ((0.25 * p[t1[i]] + mid) + 0.25 * p[t1[i + 2]]);
        s = s + ((0.25 * p[t2[i]] + mid) + 0.25 * p[t2[i + 2]]);
        s = s + ((0.25 * p[t3[i]] + mid) + 0.25 * p[t3[i + 2]]);
        s = s + ((0.25 * p[t4[i]] + mid) + 0.25 * p[t4[i + 2]]);
        const double q = Cn[v] * s;
        const double h = (double)Cs[v] * x[v];
        fx += (h - q) * x[v];
        g[v] = 2 * (h - q);
    }
    for (int v = 0; v < n; v++) {
        const long long m = stereo_lower_whole(x[v]);
        long long c0, c1;
        stereo_data_cost_pair(data_cost, v, m, &c0, &c1);
        fx += ((x[v] - (double)m) * (double)c1 + ((double)(m + 1) - x[v]) * (double)c0) * lambda;
        g[v] += (double)(c1 - c0) * lambda;
    }
    *pfx = fx;
}
