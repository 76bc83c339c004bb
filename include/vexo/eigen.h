/// @file
/// Views of vexo's types as Eigen objects, and quaternion conversions.
///
/// Header-only and optional: the library does not depend on Eigen.  A program
/// that includes this header must itself find Eigen 3.3 or later (CMake:
/// find_package(Eigen3 3.3 NO_MODULE) and link Eigen3::Eigen; pkg-config:
/// eigen3).
///
/// The views share the elements, nothing is copied:
///  - Matrix: a row-major dynamic Map over its block.  Matrix handles share
///    blocks, so a view sees writes through every handle of the block, and it
///    is valid while some handle keeps the block alive.
///  - SparseMatrix: a Map of a column-major SparseMatrix<double, ColMajor, int>
///    over col_start, row_index and values (the same compressed-column
///    layout).  Valid until the next insertion or release.  Duplicate entries
///    are added up by Eigen's products, as by vexo's; operations that expect
///    unique entries need sumDuplicates() first.
///  - Vec3, Vec4 (float or double), Mat3x3, Mat4x4: fixed-size Maps, the
///    matrices row-major.
///  - FixedMatrix<T, R, C> (any scalar Eigen accepts): a fixed-size Map,
///    row-major, column vectors (C = 1) column-major as Eigen requires (the
///    same layout).
///
/// Quaternions convert by value: Eigen stores (x, y, z, w), vexo (w, x, y, z).
/// Both use Hamilton's product and active rotations of column vectors, so a
/// quaternion and its conversion give the same rotation matrix.
///
/// No function here checks anything or throws; a view is as valid as the
/// storage under it (the caller's contract).  A view is a pointer, not an
/// owner: use it from the threads that may use the viewed object.
#ifndef VEXO_EIGEN_H
#define VEXO_EIGEN_H

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/SparseCore>

#include <vexo/fixed.h>
#include <vexo/mat.h>
#include <vexo/matrix.h>
#include <vexo/quaternion.h>
#include <vexo/sparsematrix.h>
#include <vexo/vec.h>

namespace vexo {

/// The dense Eigen type whose layout is Matrix's: dynamic size, row-major.
typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> EigenRowMatrix;
/// The sparse Eigen type whose layout is SparseMatrix's: compressed columns,
/// int indices.
typedef Eigen::SparseMatrix<double, Eigen::ColMajor, int> EigenSparse;

/// The a.m x a.n row-major view of a's block (element (i, j) is
/// a.data[i*n + j]).  Writable through a const handle, as the Matrix elements
/// are: writes through the view are seen by every handle of the block.  An
/// empty handle gives a 0 x 0 view.  Valid while some handle keeps the block
/// alive; an assignment to a re-points that handle, not the view.
inline Eigen::Map<EigenRowMatrix> eigenMap(Matrix const& a) {
    return Eigen::Map<EigenRowMatrix>(a.data, a.m, a.n);
}

/// The s.m x s.n compressed-column view over s.col_start, s.row_index and
/// s.values, with s.nnz entries; values may be written through it, the
/// structure must not be changed through it.  Valid until the next call that
/// changes s's arrays or nnz (insert_no_check, get() of a missing entry,
/// ensure(), sumDuplicates(), assignment, release()); a released s has no
/// arrays to view.  Duplicate entries are seen by Eigen as they are stored
/// (see the file description).
inline Eigen::Map<EigenSparse> eigenMap(SparseMatrix& s) {
    return Eigen::Map<EigenSparse>(s.m, s.n, s.nnz, s.col_start, s.row_index, s.values);
}
/// The read-only view of a const s, valid as the writable one is.
inline Eigen::Map<const EigenSparse> eigenMap(SparseMatrix const& s) {
    return Eigen::Map<const EigenSparse>(s.m, s.n, s.nnz, s.col_start, s.row_index, s.values);
}

/// The 3 x 1 column view of v's components (x, y, z), writable; valid while
/// v lives.
template <typename T>
Eigen::Map<Eigen::Matrix<T, 3, 1>> eigenMap(Vec3<T>& v) {
    return Eigen::Map<Eigen::Matrix<T, 3, 1>>(v.data);
}
/// The read-only 3 x 1 view of a const v.
template <typename T>
Eigen::Map<const Eigen::Matrix<T, 3, 1>> eigenMap(Vec3<T> const& v) {
    return Eigen::Map<const Eigen::Matrix<T, 3, 1>>(v.data);
}
/// The 4 x 1 column view of v's components in storage order, writable; valid
/// while v lives.
template <typename T>
Eigen::Map<Eigen::Matrix<T, 4, 1>> eigenMap(Vec4<T>& v) {
    return Eigen::Map<Eigen::Matrix<T, 4, 1>>(v.data);
}
/// The read-only 4 x 1 view of a const v.
template <typename T>
Eigen::Map<const Eigen::Matrix<T, 4, 1>> eigenMap(Vec4<T> const& v) {
    return Eigen::Map<const Eigen::Matrix<T, 4, 1>>(v.data);
}

/// The 3 x 3 row-major view of m, writable; valid while m lives.
inline Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> eigenMap(Mat3x3& m) {
    return Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(m.data);
}
/// The read-only 3 x 3 view of a const m.
inline Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> eigenMap(Mat3x3 const& m) {
    return Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(m.data);
}
/// The 4 x 4 row-major view of m, bottom row included, writable; valid while
/// m lives.
inline Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> eigenMap(Mat4x4& m) {
    return Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(m.data);
}
/// The read-only 4 x 4 view of a const m.
inline Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> eigenMap(Mat4x4 const& m) {
    return Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(m.data);
}

/// The Eigen type whose layout is FixedMatrix<T, R, C>'s: fixed size,
/// row-major (column-major for a column vector, the same layout).
template <class T, int R, int C>
using EigenFixed = Eigen::Matrix<T, R, C, (C == 1 && R != 1) ? Eigen::ColMajor : Eigen::RowMajor>;

/// The R x C view of a's elements, writable; valid while a lives.
template <class T, int R, int C>
Eigen::Map<EigenFixed<T, R, C>> eigenMap(FixedMatrix<T, R, C>& a) {
    return Eigen::Map<EigenFixed<T, R, C>>(a.data);
}
/// The read-only R x C view of a const a.
template <class T, int R, int C>
Eigen::Map<const EigenFixed<T, R, C>> eigenMap(FixedMatrix<T, R, C> const& a) {
    return Eigen::Map<const EigenFixed<T, R, C>>(a.data);
}

/// q as an Eigen quaternion, the same four values (not normalised).  Eigen's
/// four-argument constructor takes w first, as vexo stores it.
inline Eigen::Quaterniond toEigen(Quaternion const& q) {
    return Eigen::Quaterniond(q.s, q.v.x, q.v.y, q.v.z);
}
/// q as a vexo Quaternion, (q.w(), (q.x(), q.y(), q.z())) (not normalised).
inline Quaternion fromEigen(Eigen::Quaterniond const& q) {
    return Quaternion(q.w(), Vec3<double>(q.x(), q.y(), q.z()));
}

}  // namespace vexo

#endif
