// Matrix: the value operators (+, unary -, s * A), construction from nested
// lists, dot on const operands and the stream text.
#include <vexo/matrix.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "testing_util.h"

using vexo::Matrix;
using vexo_test::make;
using vexo_test::random_matrix;
using vexo_test::unchanged;

namespace {

TEST(MatrixOperators, NestedListsGiveRowMajorElements) {
    Matrix a{{1, 2, 3}, {4, 5, 6}};
    EXPECT_TRUE(unchanged(a, make(2, 3, {1, 2, 3, 4, 5, 6})));
    Matrix col{{1}, {2}};
    EXPECT_EQ(col.m, 2);
    EXPECT_EQ(col.n, 1);
    Matrix none{};
    EXPECT_EQ(none.m, 0);
    // Braces around two numbers still mean the dimensions.
    Matrix dims{2, 3};
    EXPECT_EQ(dims.m, 2);
    EXPECT_EQ(dims.n, 3);
    // Sampled before the constructor that throws. The second row is one element short, and the
    // counter has to read the same again once the exception has left.
    int blocks = Matrix::acount;
    EXPECT_THROW((Matrix{{1, 2}, {3}}), std::invalid_argument);
    EXPECT_EQ(Matrix::acount, blocks);
}

TEST(MatrixOperators, SumNegationAndScalarFromTheLeft) {
    Matrix a = random_matrix(3, 4, 1), b = random_matrix(3, 4, 2);
    Matrix ac = a.copy(), bc = b.copy();
    Matrix s = a + b, n = -a, l = 2.5 * a, r = a * 2.5;
    for (int k = 0; k < 12; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(s[k], a[k] + b[k]);
        EXPECT_EQ(n[k], -a[k]);
        EXPECT_EQ(l[k], r[k]);
    }
    EXPECT_TRUE(unchanged(a, ac));
    EXPECT_TRUE(unchanged(b, bc));
    // New blocks, not the operands'.
    EXPECT_NE(s.data, a.data);
    EXPECT_NE(n.data, a.data);
    // Both zeros are needed: negation must flip the sign bit, and 0 == -0.0 hides it from
    // EXPECT_EQ. Computing 0 - x would give +0 for both elements.
    Matrix z = make(1, 2, {0, -0.0});
    Matrix nz = -z;
    EXPECT_TRUE(std::signbit(nz[0]));
    EXPECT_FALSE(std::signbit(nz[1]));
    // A 4x3 matrix has the same 12 elements as a, and a 3x5 one the same three rows, so comparing
    // counts or rows alone would let one of them through.
    EXPECT_THROW(a + random_matrix(4, 3, 3), Matrix::size_mismatch);
    EXPECT_THROW(a + random_matrix(3, 5, 3), Matrix::size_mismatch);
}

TEST(MatrixOperators, DotOnConstOperands) {
    const Matrix a = random_matrix(5, 1, 4), b = random_matrix(5, 1, 5);
    double sum = 0.0;
    // Added from index 0 upwards because the comparison is exact, and another order of summation
    // could round differently.
    for (int k = 0; k < 5; k++) sum = sum + a[k] * b[k];
    EXPECT_EQ(a.dot(b), sum);
    Matrix c = a, d = b;
    EXPECT_EQ(c.dot(d), sum);
    EXPECT_THROW(a.dot(random_matrix(1, 5, 6)), Matrix::size_mismatch);
}

TEST(MatrixOperators, StreamWritesThePrintText) {
    std::ostringstream os;
    os.precision(2);  // the text is print()'s, whatever the stream's state
    os << make(2, 2, {1, 2.5, -3, 0}) << Matrix(2, 0) << Matrix(0, 3);
    EXPECT_EQ(os.str(), "1.000000 2.500000 \n-3.000000 0.000000 \n\n\n");
    std::ostringstream big;
    big << make(1, 1, {-1e300});
    // The minus sign and the 301 digits of 1e300 make 302 characters; the point, six decimals, a
    // space and the newline make the other 9.
    EXPECT_EQ(big.str().size(), 302u + 9u);
}

}  // namespace
