// math/math_matrix_matrix_product.cpp: math_matrix_matrix_product
//
// A3 = A1 A2 for row-major matrices. Every element of A1 is printed first, so
// a dimension mismatch still leaves the whole of A1 on standard output.
#include "math/math_matrix.h"
#include "main/failure.h"

void math_matrix_matrix_product(const double *A1, int nrow1, int ncol1, const double *A2,
                                int nrow2, int ncol2, double *A3)
{
    for (int i = 0; i < nrow1; i++)
        for (int j = 0; j < ncol1; j++)
            printf("i= %d j= %d A1[i*ncol1+j]= %f\n", i, j, A1[(size_t)i * ncol1 + j]);
    if (nrow2 != ncol1)
        error_handler("math_matrix_matrix_product");
    for (int i = 0; i < nrow1; i++) {
        const double *row = A1 + (size_t)i * ncol1;
        for (int j = 0; j < ncol2; j++) {
            double sum = 0.0;
            for (int k = 0; k < ncol1; k++)  // increasing k: the summation order is part of the result
                sum += row[k] * A2[(size_t)k * ncol2 + j];
            A3[(size_t)i * ncol2 + j] = sum;
        }
    }
}
