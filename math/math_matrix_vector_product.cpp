// math/math_matrix_vector_product.cpp: math_matrix_vector_product
//
// y = A x for a row-major nrow x ncol matrix A; a length of x other than ncol
// is a broken invariant and ends the run.
#include "math/math_matrix.h"
#include "main/failure.h"

void math_matrix_vector_product(const double *A, int nrow, int ncol, const double *x, int n,
                                double *y)
{
    if (n != ncol)
        error_handler("math_matrix_vector_product");
    for (int i = 0; i < nrow; i++) {
        const double *row = A + (size_t)i * ncol;
        double sum = 0.0;
        for (int j = 0; j < ncol; j++)  // increasing j: the summation order is part of the result
            sum += row[j] * x[j];
        y[i] = sum;
    }
}
