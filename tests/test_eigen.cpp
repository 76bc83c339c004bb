// The Eigen views share vexo's storage (same addresses, writes seen both
// ways, Eigen's products on them equal vexo's) and the quaternion
// conversions keep w, x, y, z apart from Eigen's x, y, z, w storage.
#include <vexo/eigen.h>

#include <gtest/gtest.h>

#include "testing_util.h"

using namespace vexo;
using vexo_test::eps;
using vexo_test::make;
using vexo_test::random_matrix;

namespace {

TEST(EigenViews, MatrixIsARowMajorMap) {
    Matrix a = make(2, 3, {1, 2, 3, 4, 5, 6});
    auto e = eigenMap(a);
    EXPECT_EQ(e.data(), a.data);
    EXPECT_EQ(e.rows(), 2);
    EXPECT_EQ(e.cols(), 3);
    // Element (1, 0) is the fourth value in row-major storage. Read as column-major, the same
    // block would give 2 here.
    EXPECT_EQ(e(1, 0), 4.0);
    e(0, 2) = -7;
    EXPECT_EQ(a.get(0, 2), -7.0);
    // Through every handle of the block.
    Matrix shared = a;
    shared(1, 1) = 9;
    EXPECT_EQ(e(1, 1), 9.0);
    Matrix b = random_matrix(3, 4, 7);
    // Eigen's result is a column-major matrix of its own, so the comparison goes by (i, j) and not
    // by storage position. The tolerance allows the two products to add their terms in different
    // orders.
    Eigen::MatrixXd p = eigenMap(a) * eigenMap(b);
    Matrix q = a * b;
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++) EXPECT_NEAR(p(i, j), q.get(i, j), 8 * eps) << i << "," << j;
    // With no rows there is no element to point at, and the map must still come out with size 0.
    Matrix empty(0, 3);
    EXPECT_EQ(eigenMap(empty).size(), 0);
}

TEST(EigenViews, SparseMatrixIsAColumnMajorMap) {
    // Column 1 is all zeros, so the map must also cope with a column that has no nonzero value,
    // and coeff must give 0 there.
    Matrix d = make(3, 4, {1, 0, 2, 0, 0, 0, 3, 4, 5, 0, 0, -6});
    SparseMatrix s(d);
    auto e = eigenMap(s);
    EXPECT_EQ(e.valuePtr(), s.values);
    EXPECT_EQ(e.innerIndexPtr(), s.row_index);
    EXPECT_EQ(e.outerIndexPtr(), s.col_start);
    EXPECT_EQ(e.nonZeros(), s.nnz);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(e.coeff(i, j), d.get(i, j)) << i << "," << j;
    Eigen::VectorXd x(4);
    x << 0.5, -1, 2, 3;
    Eigen::VectorXd y = e * x;
    double yv[3];
    // The first argument 0 selects the product with the matrix itself, not with its transpose. The
    // result here is (4.5, 18, -15.5).
    s.matprod(0, x.data(), yv);
    // Exact equality holds because the inputs are halves and small integers: no product or sum is
    // rounded, whatever the order.
    for (int i = 0; i < 3; i++) EXPECT_EQ(y(i), yv[i]) << i;
    // Position (2, 3) already holds -6. On a map coeffRef can only reach a stored entry, since the
    // borrowed arrays cannot grow.
    e.coeffRef(2, 3) = 8;
    EXPECT_EQ(s.get(2, 3), 8.0);
    // The const reference selects the read-only form of the view.
    SparseMatrix const& cs = s;
    EXPECT_EQ(eigenMap(cs).coeff(1, 2), 3.0);

    // Duplicates are added up by Eigen's product, as by vexo's.
    SparseMatrix dup(2, 2, 4);
    // Two entries share position (0, 0). Multiplied by a vector of ones they must give 1.5 + 2.0 =
    // 3.5.
    dup.insert_no_check(0, 0, 1.5);
    dup.insert_no_check(0, 0, 2.0);
    dup.insert_no_check(1, 1, 4.0);
    Eigen::Vector2d u(1, 1);
    Eigen::VectorXd w = eigenMap(dup) * u;
    EXPECT_EQ(w(0), 3.5);
    EXPECT_EQ(w(1), 4.0);
}

template <typename T>
class EigenSmallViews : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(EigenSmallViews, Precisions);

TYPED_TEST(EigenSmallViews, VectorsMapTheirComponents) {
    using T = TypeParam;
    Vec3<T> v(1, 2, 3);
    Vec4<T> h(4, 5, 6, 7);
    auto ev = eigenMap(v);
    auto eh = eigenMap(h);
    EXPECT_EQ(ev.data(), v.data);
    EXPECT_EQ(eh.data(), h.data);
    // Writing through the view and reading the named member shows that z and w are the last slots
    // of the data arrays.
    ev(2) = T(-1);
    eh(3) = T(9);
    EXPECT_EQ(v.z, T(-1));
    EXPECT_EQ(h.w, T(9));
    const Vec3<T> cv(1, 0, 0);
    // The temporary vector lives until the end of the full expression, so mapping it is valid
    // here. The extra parentheses keep the macro from splitting its argument at the commas of the
    // template list.
    EXPECT_EQ(eigenMap(cv).cross(eigenMap(Vec3<T>(0, 1, 0))), (Eigen::Matrix<T, 3, 1>(0, 0, 1)));
}

TEST(EigenSmallViews, MatricesAreRowMajor) {
    Mat3x3 a;
    Mat4x4 b;
    // Each element holds its own storage index, so a wrong layout shows up as a wrong value:
    // row-major (1, 2) of the 3x3 is 5, column-major would give 7.
    for (int k = 0; k < 9; k++) a.data[k] = k;
    for (int k = 0; k < 16; k++) b.data[k] = k;
    auto ea = eigenMap(a);
    auto eb = eigenMap(b);
    EXPECT_EQ(ea(1, 2), a.get(1, 2));
    EXPECT_EQ(eb(3, 1), b.get(3, 1));
    eb(0, 3) = -5;
    EXPECT_EQ(b.get(0, 3), -5.0);
    Vec3<double> p(0.5, -2, 1);
    // The cast selects the const view. The entries are integers and halves, so the product, (0,
    // -1.5, -3), is exact and can be compared with ==.
    Eigen::Vector3d ap = eigenMap(static_cast<Mat3x3 const&>(a)) * eigenMap(p);
    Vec3<double> q = a * p;
    for (int i = 0; i < 3; i++) EXPECT_EQ(ap(i), q[i]);
}

TEST(EigenQuaternion, ConversionsKeepTheComponents) {
    // The four components all differ, so any swapped pair would be noticed. Normalizing matters
    // for the matrices below, because Eigen's toRotationMatrix assumes a unit quaternion.
    Quaternion q(0.5, Vec3<double>(-0.1, 0.7, 0.2));
    q.normalize();
    Eigen::Quaterniond e = toEigen(q);
    EXPECT_EQ(e.w(), q.s);
    EXPECT_EQ(e.x(), q.v.x);
    EXPECT_EQ(e.y(), q.v.y);
    EXPECT_EQ(e.z(), q.v.z);
    // Eigen's storage order is x, y, z, w.
    EXPECT_EQ(e.coeffs()(3), q.s);
    EXPECT_EQ(e.coeffs()(0), q.v.x);
    // The round trip must be exact, which leaves no room for normalizing again on the way.
    Quaternion back = fromEigen(e);
    EXPECT_EQ(back.s, q.s);
    EXPECT_EQ(back.v, q.v);
    // The same rotation on both sides, for q and -q.
    for (double sign : {1.0, -1.0}) {
        SCOPED_TRACE(sign);
        // Negating all four components leaves each product of two components unchanged, and the
        // rotation matrix is built from such products.
        Quaternion qs(sign * q.s, q.v * sign);
        Mat3x3 R;
        qs.getMatrix(R);
        Eigen::Matrix3d E = toEigen(qs).toRotationMatrix();
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_NEAR(E(i, j), R.get(i, j), 4 * eps) << i << "," << j;
    }
}

}  // namespace
