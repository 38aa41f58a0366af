// stereo/stereo_build_Cn_Cs_matrix_check.cpp: stereo_build_Cn_Cs_matrix_check
//
// Diagnostic: prints Cn * (B Cn) beside the mass of every vertex; the two
// agree closely once bistochastization has converged. B is formed exactly as
// in stereo_build_Cn_Cs_matrix, and a broken neighbour triple is reported
// under that procedure's name, since it is its result being checked.
#include "stereo/stereo.h"
#include "main/failure.h"
#include "report/report.h"

#include <cstdio>
#include <cstdlib>

void stereo_build_Cn_Cs_matrix_check(const int *I1_arr, int width, int height, mesh m,
                                     const splat_matrix *splat,
                                     int *const blur_matrix[BLUR_DIMS], const int *Cs,
                                     const double *Cn, const vorex_sink *sink)
{
    (void)I1_arr;
    (void)width;
    (void)height;
    (void)splat;
    const int n = (*m)->max_index + 1;
    double *t = (double *)myCalloc((size_t)n, sizeof(double));
    double *product = (double *)myCalloc((size_t)n, sizeof(double));
    for (int d = 0; d < BLUR_DIMS; d++) {
        const int *table = blur_matrix[d];
        for (int v = 0; v < n; v++) {
            const int *triple = table + 3 * (size_t)v;
            if (triple[1] != v)
                error_handler("stereo_build_Cn_Cs_matrix");
            t[v] = ((t[v] + 0.25 * Cn[triple[0]]) + 0.5 * Cn[triple[1]]) + 0.25 * Cn[triple[2]];
        }
    }
    for (int v = 0; v < n; v++) {
        product[v] = Cn[v] * t[v];
        report_line(sink, "vert= %d (Cn B Cn) 1= %f mass= %d\n", v, product[v], Cs[v]);
    }
    free(product);
    free(t);
}
