// stereo/stereo_build_Cn_Cs_matrix.cpp: stereo_build_Cn_Cs_matrix
//
// Cs is the pixel count (mass) of each vertex; Cn is scaled by fixed-point
// iteration until Cn * (B Cn) matches the mass, B being the sum of the five
// 1/4, 1/2, 1/4 neighbour blurs. That makes the smoothness term vanish for a
// constant disparity. One line per iteration reports the largest change.
#include "stereo/stereo.h"
#include "main/main.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Convergence takes tens to a few hundred iterations; the cap only stops a
// run that could never reach the threshold (e.g. one that oscillates) from
// spinning forever, and is far beyond any run that does converge, so it never
// changes a result that ends by the threshold.
static const int MAX_ITERATIONS = 100000;

// t = B c, accumulated table by table in a fixed order of additions.
static void blur(int *const blur_matrix[BLUR_DIMS], int n, const double *c, double *t)
{
    for (int v = 0; v < n; v++)
        t[v] = 0.0;
    for (int d = 0; d < BLUR_DIMS; d++) {
        const int *table = blur_matrix[d];
        for (int v = 0; v < n; v++) {
            const int *triple = table + 3 * (size_t)v;
            if (triple[1] != v)
                error_handler("stereo_build_Cn_Cs_matrix");
            t[v] = ((t[v] + 0.25 * c[triple[0]]) + 0.5 * c[triple[1]]) + 0.25 * c[triple[2]];
        }
    }
}

void stereo_build_Cn_Cs_matrix(const int *I1_arr, int width, int height, mesh m,
                               const splat_matrix *splat, int *const blur_matrix[BLUR_DIMS],
                               double **pCn, int **pCs)
{
    (void)I1_arr;
    (void)width;
    (void)height;
    const int n = (*m)->max_index + 1;
    int *mass = (int *)myCalloc((size_t)n, sizeof(int));
    double *c = (double *)myCalloc((size_t)n, sizeof(double));
    double *t = (double *)myCalloc((size_t)n, sizeof(double));
    for (int v = 0; v < n; v++) {
        const int count = splat->offset_arr[v + 1] - splat->offset_arr[v];
        mass[v] = count > 0 ? count : 0;
        c[v] = 1.0;
    }

    int iter = 0;
    double max_norm;
    do {
        iter++;
        blur(blur_matrix, n, c, t);
        // t is complete, and new c[v] needs only old c[v], so c updates in place.
        max_norm = 0.0;
        for (int v = 0; v < n; v++) {
            const double next = sqrt((double)mass[v] * c[v] / t[v]);
            const double change = fabs(next - c[v]);
            if (change > max_norm)  // a NaN change compares false and is skipped
                max_norm = change;
            c[v] = next;
        }
        printf("iter = %d max_norm= %lg\n", iter, max_norm);
    } while (max_norm >= 1e-6 && iter < MAX_ITERATIONS);

    free(t);
    *pCn = c;
    *pCs = mass;
}
