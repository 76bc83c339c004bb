// Views of vexo's types as Eigen objects, and quaternion conversions.
//
// Header-only and optional: the library does not depend on Eigen.  A program
// that includes this header must itself find Eigen 3.3 or later (CMake:
// find_package(Eigen3 3.3 NO_MODULE) and link Eigen3::Eigen; pkg-config:
// eigen3).
//
// The views share the elements, nothing is copied:
//  - Matrix: a row-major dynamic Map over its block.  Matrix handles share
//    blocks, so a view sees writes through every handle of the block, and it
//    is valid while some handle keeps the block alive.
//  - SparseMatrix: a Map of a column-major SparseMatrix<double, ColMajor, int>
//    over col_start, row_index and values (the same compressed-column
//    layout).  Valid until the next insertion or release.  Duplicate entries
//    are added up by Eigen's products, as by vexo's; operations that expect
//    unique entries need sumDuplicates() first.
//  - Vec3, Vec4 (float or double), Mat3x3, Mat4x4: fixed-size Maps, the
//    matrices row-major.
// Quaternions convert by value: Eigen stores (x, y, z, w), vexo (w, x, y, z).
#ifndef VEXO_EIGEN_H
#define VEXO_EIGEN_H

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/SparseCore>

#include <vexo/mat.h>
#include <vexo/matrix.h>
#include <vexo/quaternion.h>
#include <vexo/sparsematrix.h>
#include <vexo/vec.h>

namespace vexo {

typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> EigenRowMatrix;
typedef Eigen::SparseMatrix<double, Eigen::ColMajor, int> EigenSparse;

// Writable through a const handle, as the Matrix elements are.
inline Eigen::Map<EigenRowMatrix> eigenMap(Matrix const& a) {
    return Eigen::Map<EigenRowMatrix>(a.data, a.m, a.n);
}

inline Eigen::Map<EigenSparse> eigenMap(SparseMatrix& s) {
    return Eigen::Map<EigenSparse>(s.m, s.n, s.nnz, s.col_start, s.row_index, s.values);
}
inline Eigen::Map<const EigenSparse> eigenMap(SparseMatrix const& s) {
    return Eigen::Map<const EigenSparse>(s.m, s.n, s.nnz, s.col_start, s.row_index, s.values);
}

template <typename T>
Eigen::Map<Eigen::Matrix<T, 3, 1>> eigenMap(Vec3<T>& v) {
    return Eigen::Map<Eigen::Matrix<T, 3, 1>>(v.data);
}
template <typename T>
Eigen::Map<const Eigen::Matrix<T, 3, 1>> eigenMap(Vec3<T> const& v) {
    return Eigen::Map<const Eigen::Matrix<T, 3, 1>>(v.data);
}
template <typename T>
Eigen::Map<Eigen::Matrix<T, 4, 1>> eigenMap(Vec4<T>& v) {
    return Eigen::Map<Eigen::Matrix<T, 4, 1>>(v.data);
}
template <typename T>
Eigen::Map<const Eigen::Matrix<T, 4, 1>> eigenMap(Vec4<T> const& v) {
    return Eigen::Map<const Eigen::Matrix<T, 4, 1>>(v.data);
}

inline Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> eigenMap(Mat3x3& m) {
    return Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(m.data);
}
inline Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> eigenMap(Mat3x3 const& m) {
    return Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(m.data);
}
inline Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> eigenMap(Mat4x4& m) {
    return Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(m.data);
}
inline Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> eigenMap(Mat4x4 const& m) {
    return Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(m.data);
}

// Eigen's four-argument constructor takes w first, as vexo stores it.
inline Eigen::Quaterniond toEigen(Quaternion const& q) {
    return Eigen::Quaterniond(q.s, q.v.x, q.v.y, q.v.z);
}
inline Quaternion fromEigen(Eigen::Quaterniond const& q) {
    return Quaternion(q.w(), Vec3<double>(q.x(), q.y(), q.z()));
}

}  // namespace vexo

#endif
