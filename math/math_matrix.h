// math/math_matrix.h: dense row-major matrix products; element (i, j) of an
// nrow x ncol matrix is at i*ncol + j. Callers allocate every array.
#ifndef VOREX_MATH_MATH_MATRIX_H
#define VOREX_MATH_MATH_MATRIX_H

void math_matrix_matrix_product(const double *A1, int nrow1, int ncol1, const double *A2,
                                int nrow2, int ncol2, double *A3);
void math_matrix_vector_product(const double *A, int nrow, int ncol, const double *x, int n,
                                double *y);

#endif
