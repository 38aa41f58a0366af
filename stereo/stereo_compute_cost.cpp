// stereo/stereo_compute_cost.cpp: stereo_compute_cost
//
// f(x) = sum_v x_v (Cs_v x_v - Cn_v (B (Cn . x))_v)
//        + lambda sum_v [(x_v - m_v) D(v, m_v + 1) + (m_v + 1 - x_v) D(v, m_v)]
// and its gradient, B being the sum of the five 1/4, 1/2, 1/4 neighbour blurs.
// B is symmetric (the neighbour tables are), so 2 (Cs x - Cn B(Cn x)) is the
// exact gradient of the smoothness term; the data part is the slope of the
// linear piece x_v lies on. The order of every floating-point operation is part
// of the result and is kept as written.
//
// The optimiser's line search may try points far outside the search range;
// stereo_lower_whole keeps their whole part within +-2^31.
#include "main/failure.h"
#include "main/owned.h"
#include "stereo/stereo.h"

#include <cstdlib>

void stereo_compute_cost(const int *I1_arr, int width, int height, int min_d1, int max_d1, mesh m,
                         const splat_matrix *splat, int *const blur_matrix[BLUR_DIMS],
                         const double *Cn, const int *Cs, double lambda, const double *x,
                         const int *disp_lower_bound, const int *disp_upper_bound, double *pfx,
                         double **pgradient)
{
    (void)I1_arr, (void)width, (void)height, (void)min_d1, (void)max_d1;
    const int n = (*m)->max_index + 1;
    const size_t count = n > 0 ? (size_t)n : 0;
    owned<double> g = owned_calloc<double>(count);
    const owned<double> p = owned_calloc<double>(count);
    const owned<double> s = owned_calloc<double>(count);
    const owned<double> b = owned_calloc<double>(count);
    const owned<double> q = owned_calloc<double>(count);
    const owned<double> h = owned_calloc<double>(count);

    for (int v = 0; v < n; v++)
        p[v] = Cn[v] * x[v];
    for (int d = 0; d < BLUR_DIMS; d++) {
        const int *table = blur_matrix[d];
        for (int v = 0; v < n; v++) {
            if (table[3 * v + 1] != v)
                error_handler("stereo_compute_cost");
            b[v] = (0.25 * p[table[3 * v]] + 0.5 * p[table[3 * v + 1]]) + 0.25 * p[table[3 * v + 2]];
        }
        for (int v = 0; v < n; v++)
            s[v] = s[v] + b[v];
    }
    for (int v = 0; v < n; v++) {
        q[v] = Cn[v] * s[v];
        h[v] = (double)Cs[v] * x[v];
    }
    double fx = 0;
    for (int v = 0; v < n; v++)
        fx += (h[v] - q[v]) * x[v];
    for (int v = 0; v < n; v++)
        g[v] = 2 * (h[v] - q[v]);

    for (int v = 0; v < n; v++) {
        long long mv = stereo_lower_whole(x[v]);
        long long c0 = stereo_vert_data_cost_wide(splat, disp_lower_bound, disp_upper_bound, v, mv);
        long long c1 = stereo_vert_data_cost_wide(splat, disp_lower_bound, disp_upper_bound, v, mv + 1);
        fx += ((x[v] - (double)mv) * (double)c1 + ((double)(mv + 1) - x[v]) * (double)c0) * lambda;
        g[v] += (double)(c1 - c0) * lambda;
    }

    *pfx = fx;
    *pgradient = g.release();
}
