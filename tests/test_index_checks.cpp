// Index checks in a caller's debug build.  This file is compiled at -O0
// without NDEBUG whatever the build type, as a caller's debug build is: the
// accessors in the headers must check, also those of the templates whose
// explicit instantiations the library compiles.  The checks inside the
// library hold when the library itself is built without NDEBUG.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <vexo/mat.h>
#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>
#include <vexo/vec.h>

#ifdef NDEBUG
#error "test_index_checks must be compiled without NDEBUG"
#endif

using namespace vexo;

TEST(IndexChecksDeathTest, HeaderAccessorsFollowTheCallersBuild) {
    Vec2<float> a2;
    Vec2<double> const b2(1, 2);
    Vec3<float> a3;
    Vec3<double> b3(1, 2, 3);
    Vec3<double> const c3(1, 2, 3);
    Vec4<float> a4;
    Vec4<double> const b4(1, 2, 3, 4);
    // Last legal index: no abort.
    EXPECT_EQ(b2[1], 2.0);
    EXPECT_EQ(b3[2], 3.0);
    EXPECT_EQ(b4[3], 4.0);
    EXPECT_DEATH((void)a2[2], "index out of range");
    EXPECT_DEATH((void)b2[-1], "index out of range");
    EXPECT_DEATH((void)a3[3], "index out of range");
    EXPECT_DEATH((void)b3[3], "index out of range");
    EXPECT_DEATH((void)c3[3], "index out of range");
    EXPECT_DEATH((void)a4[4], "index out of range");
    EXPECT_DEATH((void)b4[-1], "index out of range");

    Mat3x3 m3 = Mat3x3::eye();
    Mat4x4 m4 = Mat4x4::eye();
    EXPECT_EQ(m3(2, 2), 1.0);
    EXPECT_EQ(m4.get(3, 3), 1.0);
    EXPECT_DEATH((void)m3(3, 0), "index out of range");
    EXPECT_DEATH((void)m3.get(0, 3), "index out of range");
    EXPECT_DEATH((void)m4(0, 4), "index out of range");
    EXPECT_DEATH((void)m4.get(-1, 0), "index out of range");

    Matrix M = Matrix::eye(2, 3);
    EXPECT_EQ(M.get(1, 2), 0.0);
    EXPECT_EQ(M[5], 0.0);
    EXPECT_DEATH((void)M.get(2, 0), "index out of range");
    EXPECT_DEATH((void)M(0, 3), "index out of range");
    EXPECT_DEATH((void)M[6], "index out of range");
    EXPECT_DEATH((void)M.get(-1), "index out of range");
}

#ifdef VEXO_TEST_LIBRARY_ASSERTS
TEST(IndexChecksDeathTest, LibraryChecksInItsDebugBuild) {
    Matrix M = Matrix::eye(2, 3);
    EXPECT_EQ(M.submatrix(1, 1, 1, 2).n, 2);
    EXPECT_EQ(M.submatrix(2, 3, 0, 0).m, 0);
    EXPECT_EQ(M.getColumn(2).m, 2);
    EXPECT_DEATH(M.submatrix(1, 0, 2, 1), "index out of range");
    EXPECT_DEATH(M.submatrix(0, 2, 1, 2), "index out of range");
    EXPECT_DEATH(M.submatrix(-1, 0, 1, 1), "index out of range");
    EXPECT_DEATH(M.getColumn(3), "index out of range");
    EXPECT_DEATH(M.getColumn(-1), "index out of range");

    SparseMatrix S(3, 2, 1);
    S.insert_no_check(2, 1, 1.0);
    EXPECT_EQ(S.nnz, 1);
    EXPECT_DEATH(S.insert_no_check(3, 0, 1.0), "index out of range");
    EXPECT_DEATH(S.insert_no_check(-1, 0, 1.0), "index out of range");
    EXPECT_DEATH(S.get(3, 1), "index out of range");
    std::vector<std::vector<std::pair<int, double> > > cols{{{0, 1.0}, {3, 2.0}}};
    EXPECT_DEATH(SparseMatrix(3, cols), "index out of range");
}
#endif
