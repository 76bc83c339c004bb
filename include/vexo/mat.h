/// @file
/// @brief Fixed 3x3 and 4x4 matrices of doubles: rotations and rigid transforms.
///
/// Conventions:
///  - Row-major: element (i, j) is data[3*i + j] (Mat3x3), data[4*i + j] (Mat4x4).
///  - The default constructors leave the elements uninitialised.
///  - Rotations are active and right-handed, acting on column vectors; a rigid
///    transform is [R t; 0 0 0 1] and maps p to R p + t.
///  - Nothing is checked: indices only without NDEBUG, singular or non-rigid
///    input to the inverses gives meaningless values without notice.
///  - Mat4x4 assignment and mult_right return nothing.
///  - Plain values without shared state: distinct matrices may be used from
///    any number of threads at once.
///  - Products sum each element in index order with separate multiplies and
///    adds; the product of two transforms is their composition (b first).
#ifndef VEXO_MAT_H
#define VEXO_MAT_H

#include <iosfwd>

#if defined(__AVX__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <vexo/error.h>
#include <vexo/export.h>
#include <vexo/vec.h>

namespace vexo {

class Quaternion;

/// A 3x3 matrix of doubles, row-major; mostly a rotation.  A plain value.
class VEXO_API Mat3x3 {
public:
    /// The elements, (i, j) at data[3*i + j].
    double data[9];

    /// Leaves the elements uninitialised.
    Mat3x3() = default;
    /// The identity.
    static Mat3x3 eye() {
        Mat3x3 r;
        for (int k = 0; k < 9; k++) r.data[k] = 0.0;
        r.data[0] = r.data[4] = r.data[8] = 1.0;
        return r;
    }
    /// Element (i, j); checked only without NDEBUG (VEXO_ASSERT_INDEX).
    VEXO_ACCESSOR double get(int i, int j) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < 3 && j >= 0 && j < 3);
        return data[3 * i + j];
    }
    /// Element (i, j) by reference; checked only without NDEBUG.
    VEXO_ACCESSOR double& operator()(int i, int j) {
        VEXO_ASSERT_INDEX(i >= 0 && i < 3 && j >= 0 && j < 3);
        return data[3 * i + j];
    }
    /// get(i, j).
    double operator()(int i, int j) const { return get(i, j); }

    /// A^T.
    Mat3x3 transpose() const {
        Mat3x3 r;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) r.data[3 * i + j] = data[3 * j + i];
        return r;
    }
    /// C = A B, element (i, j) = (a_i0 b_0j + a_i1 b_1j) + a_i2 b_2j.
    Mat3x3 operator*(Mat3x3 const& b) const {
        Mat3x3 r;
        const double* A = data;
        const double* B = b.data;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                r.data[3 * i + j] = (A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j]) + A[3 * i + 2] * B[6 + j];
        return r;
    }
    /// q = A p, component i = (a_i0 x + a_i1 y) + a_i2 z.
    Vec3<double> operator*(Vec3<double> const& p) const {
        const double* A = data;
        double x = p.x, y = p.y, z = p.z;
        return Vec3<double>((A[0] * x + A[1] * y) + A[2] * z, (A[3] * x + A[4] * y) + A[5] * z,
                            (A[6] * x + A[7] * y) + A[8] * z);
    }
    /// Gauss-Jordan with partial pivoting; no singularity test.
    ///
    /// A^-1 by elimination on a copy (pivot: the first row of greatest
    /// magnitude).  A singular matrix gives infinities and NaNs, a nearly
    /// singular one huge entries, without notice.  For a rotation,
    /// transpose() is exact and cheaper.
    Mat3x3 inverse() const;
    /// "name=[", rows of "%6.5f ", "]" to standard output.
    /// Each row ends in a newline, and so does "]".  Output the caller asked
    /// for: not routed by setDiagnostics.
    void print(char const* name) const;
    /// Bare rows, elements followed by " ", in the stream's format.
    /// Each row ends in "\n"; no name, no brackets.
    void print(std::ostream& os) const;
};

/// m.print(os): the bare rows.
VEXO_API std::ostream& operator<<(std::ostream& os, Mat3x3 const& m);

/// A 4x4 matrix of doubles, row-major: mostly a rigid transform
/// [R t; 0 0 0 1], mapping the point p to R p + t.  A plain value.
class VEXO_API Mat4x4 {
public:
    /// The elements, (i, j) at data[4*i + j].
    double data[16];

    /// Leaves the elements uninitialised.
    Mat4x4() = default;
    /// Copies the sixteen elements.
    Mat4x4(Mat4x4 const& b) = default;
    /// [R(q) t; 0 0 0 1]; q is not normalised.
    ///
    /// R(q) is Quaternion::getMatrixRows of q: a rotation for a unit q, not one
    /// otherwise.  The transform rotates first, then translates.
    Mat4x4(Vec3<double> const& t, Quaternion const& q);
    /// [R t; 0 0 0 1].
    Mat4x4(Vec3<double> const& t, Mat3x3 const& R) {
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) data[4 * i + j] = R.data[3 * i + j];
            data[4 * i + 3] = t.data[i];
        }
        data[12] = data[13] = data[14] = 0.0;
        data[15] = 1.0;
    }
    /// Copies the sixteen elements; returns nothing, so it does not chain.
    void operator=(Mat4x4 const& b) {
        for (int k = 0; k < 16; k++) data[k] = b.data[k];
    }

    /// The identity.
    static Mat4x4 eye() {
        Mat4x4 r;
        r.to_eye();
        return r;
    }
    /// Sets this matrix to the identity.
    void to_eye() {
        zero();
        data[0] = data[5] = data[10] = data[15] = 1.0;
    }
    /// Sets all sixteen elements to 0.0.
    void zero() {
        for (int k = 0; k < 16; k++) data[k] = 0.0;
    }
    /// Element (i, j); checked only without NDEBUG (VEXO_ASSERT_INDEX).
    VEXO_ACCESSOR double get(int i, int j) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < 4 && j >= 0 && j < 4);
        return data[4 * i + j];
    }
    /// Element (i, j) by reference; checked only without NDEBUG.
    VEXO_ACCESSOR double& operator()(int i, int j) {
        VEXO_ASSERT_INDEX(i >= 0 && i < 4 && j >= 0 && j < 4);
        return data[4 * i + j];
    }

    /// The upper-left 3x3 block and the fourth column above the bottom row.
    ///
    /// This one: the upper-left 3x3 block R.
    Mat3x3 rotation() const {
        Mat3x3 R;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) R.data[3 * i + j] = data[4 * i + j];
        return R;
    }
    /// The fourth column above the bottom row, t.
    Vec3<double> translation() const { return Vec3<double>(data[3], data[7], data[11]); }
    /// Writes R into the upper-left 3x3 block; nothing else changes.
    void setRotation(Mat3x3 const& R) {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) data[4 * i + j] = R.data[3 * i + j];
    }
    /// Writes t into the fourth column above the bottom row; nothing else
    /// changes.
    void setTranslation(Vec3<double> const& t) {
        data[3] = t.x;
        data[7] = t.y;
        data[11] = t.z;
    }

    /// A^T.
    Mat4x4 transpose() const {
        Mat4x4 r;
        const double* a = data;
        double* t = r.data;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) t[4 * i + j] = a[4 * j + i];
        return r;
    }
    /// A + B, element by element.
    Mat4x4 operator+(Mat4x4 const& b) const {
        Mat4x4 r;
        for (int k = 0; k < 16; k++) r.data[k] = data[k] + b.data[k];
        return r;
    }
    /// A s, element by element.
    Mat4x4 operator*(double s) const {
        Mat4x4 r;
        for (int k = 0; k < 16; k++) r.data[k] = data[k] * s;
        return r;
    }
    /// C = A B; each element summed from 0.0 with k ascending (the start from
    /// 0.0 turns an all -0 sum into +0).  The j loop runs over independent
    /// elements, so it may be vectorised without changing any bits.
    Mat4x4 operator*(Mat4x4 const& b) const {
        Mat4x4 r;
        const double* A = data;
        const double* B = b.data;
        double* C = r.data;
        for (int i = 0; i < 4; i++) {
            double c[4] = {0.0, 0.0, 0.0, 0.0};
            for (int k = 0; k < 4; k++) {
                double a = A[4 * i + k];
                for (int j = 0; j < 4; j++) c[j] = c[j] + a * B[4 * k + j];
            }
            for (int j = 0; j < 4; j++) C[4 * i + j] = c[j];
        }
        return r;
    }
    /// q = A p, component i = ((a_i0 x + a_i1 y) + a_i2 z) + a_i3 w.  With AVX
    /// the four rows go in parallel: the products a_ik p_k are transposed so that
    /// each lane sums its own row in that order (plain multiplies and adds, no
    /// fused multiply-add), which gives the bits of the scalar loop.
    Vec4<double> operator*(Vec4<double> const& p) const {
        const double* A = data;
#if defined(__AVX__)
        __m256d v = _mm256_loadu_pd(p.data);
        __m256d m0 = _mm256_mul_pd(_mm256_loadu_pd(A), v), m1 = _mm256_mul_pd(_mm256_loadu_pd(A + 4), v);
        __m256d m2 = _mm256_mul_pd(_mm256_loadu_pd(A + 8), v), m3 = _mm256_mul_pd(_mm256_loadu_pd(A + 12), v);
        __m256d t0 = _mm256_unpacklo_pd(m0, m1);  // row 0, 1 terms 0 | rows 0, 1 terms 2
        __m256d t1 = _mm256_unpackhi_pd(m0, m1);  // row 0, 1 terms 1 | rows 0, 1 terms 3
        __m256d t2 = _mm256_unpacklo_pd(m2, m3);
        __m256d t3 = _mm256_unpackhi_pd(m2, m3);
        __m256d s01 = _mm256_permute2f128_pd(_mm256_add_pd(t0, t1), _mm256_add_pd(t2, t3), 0x20);
        __m256d s = _mm256_add_pd(_mm256_add_pd(s01, _mm256_permute2f128_pd(t0, t2, 0x31)),
                                  _mm256_permute2f128_pd(t1, t3, 0x31));
        Vec4<double> r;
        _mm256_storeu_pd(r.data, s);
        return r;
#else
        double px = p.x, py = p.y, pz = p.z, pw = p.w;
        return Vec4<double>(((A[0] * px + A[1] * py) + A[2] * pz) + A[3] * pw,
                            ((A[4] * px + A[5] * py) + A[6] * pz) + A[7] * pw,
                            ((A[8] * px + A[9] * py) + A[10] * pz) + A[11] * pw,
                            ((A[12] * px + A[13] * py) + A[14] * pz) + A[15] * pw);
#endif
    }
    /// The point p (w = 1): component i = ((a_i0 x + a_i1 y) + a_i2 z) + a_i3,
    /// the bits of this * Vec4(p, 1).  The bottom row is not read.
    Vec3<double> operator*(Vec3<double> const& p) const {
        const double* A = data;
        double x = p.x, y = p.y, z = p.z;
        return Vec3<double>(((A[0] * x + A[1] * y) + A[2] * z) + A[3],
                            ((A[4] * x + A[5] * y) + A[6] * z) + A[7],
                            ((A[8] * x + A[9] * y) + A[10] * z) + A[11]);
    }
    /// this <- this b, through a temporary (so m.mult_right(m) squares m).
    /// Returns nothing.
    void mult_right(Mat4x4 const& b) { *this = *this * b; }

    /// Gauss-Jordan with partial pivoting; no singularity test.
    ///
    /// The general inverse (pivot: the first row of greatest magnitude); a
    /// singular matrix gives infinities and NaNs without notice.  For a rigid
    /// transform eucInv() is exact to rounding and cheaper.
    Mat4x4 inverse() const;
    /// [R^T  -R^T t; 0 0 0 1] for this = [R t; . . . .].  R^T t is the product
    /// of the transposed block with (t, 0); its fourth term is the +0.0 that the
    /// zero w contributes for a rigid input, so this matrix's bottom row is never
    /// read.  The vector paths form the three sums lane-wise from the rows
    /// (separate multiplies and adds, the scalar order), transpose in registers
    /// and write whole rows: the bits of the scalar loop.
    ///
    /// The inverse of a rigid transform: R is assumed orthonormal and only
    /// transposed; other input gives a meaningless result without notice.
    Mat4x4 eucInv() const {
        Mat4x4 r;
        const double* a = data;
        double* b = r.data;
#if defined(__AVX__)
        __m256d a0 = _mm256_loadu_pd(a), a1 = _mm256_loadu_pd(a + 4), a2 = _mm256_loadu_pd(a + 8);
        __m256d s = _mm256_add_pd(_mm256_mul_pd(a0, _mm256_broadcast_sd(a + 3)),
                                  _mm256_mul_pd(a1, _mm256_broadcast_sd(a + 7)));
        s = _mm256_add_pd(_mm256_add_pd(s, _mm256_mul_pd(a2, _mm256_broadcast_sd(a + 11))),
                          _mm256_setzero_pd());
        __m256d n = _mm256_xor_pd(s, _mm256_set1_pd(-0.0));
        __m256d t0 = _mm256_unpacklo_pd(a0, a1), t1 = _mm256_unpackhi_pd(a0, a1);
        __m256d t2 = _mm256_unpacklo_pd(a2, n), t3 = _mm256_unpackhi_pd(a2, n);
        _mm256_storeu_pd(b, _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_storeu_pd(b + 4, _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_storeu_pd(b + 8, _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_storeu_pd(b + 12, _mm256_set_pd(1.0, 0.0, 0.0, 0.0));
#elif defined(__SSE2__)
        // Columns 0-1 and 2-3 of each row; lane 3 of the sums is not used.
        __m128d a0l = _mm_loadu_pd(a), a0h = _mm_loadu_pd(a + 2), a1l = _mm_loadu_pd(a + 4),
                a1h = _mm_loadu_pd(a + 6), a2l = _mm_loadu_pd(a + 8), a2h = _mm_loadu_pd(a + 10);
        __m128d tx = _mm_set1_pd(a[3]), ty = _mm_set1_pd(a[7]), tz = _mm_set1_pd(a[11]),
                zero = _mm_setzero_pd();
        __m128d sign = _mm_set1_pd(-0.0);
        __m128d sl = _mm_add_pd(
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(a0l, tx), _mm_mul_pd(a1l, ty)), _mm_mul_pd(a2l, tz)), zero);
        __m128d sh = _mm_add_pd(
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(a0h, tx), _mm_mul_pd(a1h, ty)), _mm_mul_pd(a2h, tz)), zero);
        __m128d nl = _mm_xor_pd(sl, sign), nh = _mm_xor_pd(sh, sign);
        _mm_storeu_pd(b, _mm_unpacklo_pd(a0l, a1l));
        _mm_storeu_pd(b + 2, _mm_unpacklo_pd(a2l, nl));
        _mm_storeu_pd(b + 4, _mm_unpackhi_pd(a0l, a1l));
        _mm_storeu_pd(b + 6, _mm_unpackhi_pd(a2l, nl));
        _mm_storeu_pd(b + 8, _mm_unpacklo_pd(a0h, a1h));
        _mm_storeu_pd(b + 10, _mm_unpacklo_pd(a2h, nh));
        _mm_storeu_pd(b + 12, zero);
        _mm_storeu_pd(b + 14, _mm_set_pd(1.0, 0.0));
#else
        double tx = a[3], ty = a[7], tz = a[11];
        for (int i = 0; i < 3; i++) {
            b[4 * i] = a[i];
            b[4 * i + 1] = a[4 + i];
            b[4 * i + 2] = a[8 + i];
            b[4 * i + 3] = -(((a[i] * tx + a[4 + i] * ty) + a[8 + i] * tz) + 0.0);
        }
        b[12] = b[13] = b[14] = 0.0;
        b[15] = 1.0;
#endif
        return r;
    }
    /// Rodrigues: (I + K sin t) + K^2 (1 - cos t), K the cross-product matrix of
    /// axis; the axis is not normalised.
    ///
    /// The rotation by angle radians about a unit axis (counter-clockwise when
    /// the axis points at the viewer), with the bottom row and fourth column of
    /// the identity; for an axis of other length the block is not a rotation.
    static Mat4x4 angleAxis(Vec3<double> const& axis, double angle);

    /// "name=[", rows of "%6.5f ", "]" to standard output.
    /// Each row ends in a newline, and so does "]".  Output the caller asked
    /// for: not routed by setDiagnostics.
    void print(char const* name) const;
    /// Bare rows, elements followed by " ", in the stream's format.
    /// Each row ends in "\n"; no name, no brackets.
    void print(std::ostream& os) const;
};

/// m.print(os): the bare rows.
VEXO_API std::ostream& operator<<(std::ostream& os, Mat4x4 const& m);

}  // namespace vexo

#endif
