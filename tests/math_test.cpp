// tests/math_test.cpp: dense matrix products.
#include "math/math_matrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// With two rows the product prints each A1 element in row-major order along with its indices, then
// writes the 2x2 row-major result into A3.
TEST(MathMatrixMatrixProduct, PrintsA1RowByRowThenMultiplies)
{
    const std::vector<double> A1 = {1, 2, 3,  //
                                    4, 5, 6.5};
    const std::vector<double> A2 = {1, 0,  //
                                    0, 1,  //
                                    2, -1};
    // Every slot starts at -1, so any entry the product fails to write would show up in the
    // comparison.
    std::vector<double> A3(4, -1.0);
    testing::internal::CaptureStdout();
    math_matrix_matrix_product(A1.data(), 2, 3, A2.data(), 3, 2, A3.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "i= 0 j= 0 A1[i*ncol1+j]= 1.000000\n"
              "i= 0 j= 1 A1[i*ncol1+j]= 2.000000\n"
              "i= 0 j= 2 A1[i*ncol1+j]= 3.000000\n"
              "i= 1 j= 0 A1[i*ncol1+j]= 4.000000\n"
              "i= 1 j= 1 A1[i*ncol1+j]= 5.000000\n"
              "i= 1 j= 2 A1[i*ncol1+j]= 6.500000\n");
    // Row 0 of A1 gives 1*1+2*0+3*2=7 and 1*0+2*1+3*(-1)=-1. Row 1 gives 4+13=17 and 5-6.5=-1.5.
    EXPECT_EQ(A3, (std::vector<double>{7, -1, 17, -1.5}));
}

TEST(MathMatrixMatrixProduct, ZeroRowsPrintAndWriteNothing)
{
    std::vector<double> A3(2, -1.0);
    const double A2[2] = {1, 2};
    testing::internal::CaptureStdout();
    // A1 has zero rows and is null. The inner sizes still agree at 1, so nothing is printed and A3
    // keeps its -1 values.
    math_matrix_matrix_product(nullptr, 0, 1, A2, 1, 2, A3.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(A3, std::vector<double>(2, -1.0));
}

TEST(MathMatrixProduct, ZeroColumnsGiveAllZero)
{
    std::vector<double> A3(6, -1.0), y(3, -1.0);
    // The inner dimension is zero, so each of the six entries is an empty sum and comes out 0.
    math_matrix_matrix_product(nullptr, 3, 0, nullptr, 0, 2, A3.data());
    EXPECT_EQ(A3, std::vector<double>(6, 0.0));
    math_matrix_vector_product(nullptr, 3, 0, nullptr, 0, y.data());
    EXPECT_EQ(y, std::vector<double>(3, 0.0));
}

TEST(MathMatrixVectorProduct, MultipliesRowByRow)
{
    const std::vector<double> A = {1, 2, 3,  //
                                   -1, 0.5, 4};
    const std::vector<double> x = {2, 4, -1};
    std::vector<double> y(2);
    math_matrix_vector_product(A.data(), 2, 3, x.data(), 3, y.data());
    // Row 0 gives 2+8-3=7. Row 1 gives -2+2-4=-4.
    EXPECT_EQ(y, (std::vector<double>{7, -4}));
}

TEST(MathMatrixDeathTest, DimensionMismatchEndsTheRun)
{
    const std::vector<double> A(6, 1.0), B(6, 1.0);
    std::vector<double> C(6);
    // A1 has 3 columns but B has 2 rows, so the call aborts.
    EXPECT_DEATH(math_matrix_matrix_product(A.data(), 2, 3, B.data(), 2, 3, C.data()),
                 "FATAL ERROR in math_matrix_matrix_product");
    // A1 has no rows, but its 3 columns still do not match B's 2 rows, so the check fails as well.
    EXPECT_DEATH(math_matrix_matrix_product(nullptr, 0, 3, B.data(), 2, 3, C.data()),
                 "FATAL ERROR in math_matrix_matrix_product");
    // The vector length 2 does not match A's 3 columns.
    EXPECT_DEATH(math_matrix_vector_product(A.data(), 2, 3, B.data(), 2, C.data()),
                 "FATAL ERROR in math_matrix_vector_product");
}

}  // namespace
