// stereo/stereo_build_Cn_Cs_matrix.cpp: stereo_build_Cn_Cs_matrix
//
// Cs is the pixel count (mass) of each vertex; Cn is scaled by fixed-point
// iteration until Cn * (B Cn) matches the mass, B being the sum of the five
// 1/4, 1/2, 1/4 neighbour blurs. That makes the smoothness term vanish for a
// constant disparity. One line per iteration reports the largest change.
#include "stereo/stereo.h"
#include "main/failure.h"
#include "main/owned.h"
#include "report/report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Convergence takes tens to a few hundred iterations; the cap only stops a
// run that could never reach the threshold (e.g. one that oscillates) from
// spinning forever, and is far beyond any run that does converge, so it never
// changes a result that ends by the threshold.
static const int MAX_ITERATIONS = 100000;

// (B c)[v]: the five tables added in order 0..4 from 0.0, the order a pass
// per table gives, but in one pass over the vertices instead of five.
static double blur_at(int *const blur_matrix[BLUR_DIMS], int v, const double *c)
{
    double t = 0.0;
    for (int d = 0; d < BLUR_DIMS; d++) {
        const int *triple = blur_matrix[d] + 3 * (size_t)v;
        if (triple[1] != v)
            error_handler("stereo_build_Cn_Cs_matrix");
        t = ((t + 0.25 * c[triple[0]]) + 0.5 * c[triple[1]]) + 0.25 * c[triple[2]];
    }
    return t;
}

void stereo_build_Cn_Cs_matrix(const int *I1_arr, int width, int height, mesh m,
                               const splat_matrix *splat, int *const blur_matrix[BLUR_DIMS],
                               double **pCn, int **pCs, const vorex_sink *sink)
{
    (void)I1_arr;
    (void)width;
    (void)height;
    const int n = (*m)->max_index + 1;
    owned<int> mass = owned_calloc<int>((size_t)n);
    owned<double> c = owned_calloc<double>((size_t)n);
    owned<double> next = owned_calloc<double>((size_t)n);
    for (int v = 0; v < n; v++) {
        const int count = splat->offset_arr[v + 1] - splat->offset_arr[v];
        mass[v] = count > 0 ? count : 0;
        c[v] = 1.0;
    }

    int iter = 0;
    double max_norm;
    do {
        iter++;
        // Every new value comes from the old vector only, so they go to a
        // second vector, and the two change roles after each iteration.
        max_norm = 0.0;
        for (int v = 0; v < n; v++) {
            const double t = blur_at(blur_matrix, v, c.get());
            next[v] = sqrt((double)mass[v] * c[v] / t);
            const double change = fabs(next[v] - c[v]);
            if (change > max_norm)  // a NaN change compares false and is skipped
                max_norm = change;
        }
        c.swap(next);
        report_line(sink, "iter = %d max_norm= %lg\n", iter, max_norm);
    } while (max_norm >= 1e-6 && iter < MAX_ITERATIONS);

    *pCn = c.release();
    *pCs = mass.release();
}
