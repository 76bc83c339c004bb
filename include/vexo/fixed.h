/// @file
/// @brief Fixed-size matrices of 1 to 9 rows and columns over any scalar:
/// FixedMatrix<T, R, C>, with names for the sizes an estimation loop uses
/// (Vec6, Mat6x6, Mat3x6, Mat2x9, Mat9x9, ...), products, in-place
/// Cholesky, LDL^T and LU factorisations, solves and inverses.
///
/// Conventions:
///  - Row-major: element (i, j) is data[C*i + j], the layout of Mat3x3,
///    Mat4x4 and Matrix.  A column vector is R x 1, a row vector 1 x C.
///  - An aggregate of its one array: `Vec6 v = {1, 2, 3, 4, 5, 6};` lists
///    the elements row by row; a default-initialised one leaves a double or
///    float element uninitialised (as Mat3x3 does), a class scalar's
///    default constructor runs.  zeros(), eye() and constant() name a value.
///  - The scalar T is double, float, or a class with the arithmetic, the
///    comparisons and the math functions found by argument-dependent lookup
///    (the dual numbers of <vexo/jet.h>): every function here calls sqrt and
///    abs unqualified, constructs constants as T(0), T(1), and branches only
///    on comparisons.
///  - Order of operations: a product element is a_i0 b_0j + a_i1 b_1j + ...
///    summed with k ascending, one multiply and one add per term; a dot
///    product the same; the factorisations say theirs.  The code is inline,
///    so the bits are those of the caller's build: the same on every machine
///    under -ffp-contract=off (as the library is built); a build that allows
///    contraction may fuse multiply-adds.
///  - No allocation, no exceptions (except the conversion from a Matrix of the
///    wrong shape), no state: distinct matrices may be used from any number
///    of threads at once.
///  - Indices are checked only without NDEBUG (VEXO_ASSERT_INDEX).
///  - Factorisations report failure by returning false (a pivot that is not
///    positive, zero, or NaN); they check nothing else, and the factor is
///    then partly written.  NaN elsewhere propagates.
#ifndef VEXO_FIXED_H
#define VEXO_FIXED_H

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <vexo/error.h>
#include <vexo/mat.h>
#include <vexo/matrix.h>
#include <vexo/vec.h>

namespace vexo {

namespace detail {

/// @cond
// W doubles in one register, in GCC's and Clang's generic vectors, W the
// caller's widest: the lanes are independent elements, each summed in the
// scalar order, so every width gives the same bits.
template <int W>
struct FixedLanes {
    typedef double Type __attribute__((vector_size(8 * W)));
};
#if defined(__AVX512F__)
constexpr int kFixedWidth = 8;
#elif defined(__AVX__)
constexpr int kFixedWidth = 4;
#else
constexpr int kFixedWidth = 2;
#endif

template <int W>
inline typename FixedLanes<W>::Type fixed_load(double const* p) {
    typename FixedLanes<W>::Type v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <int W>
inline void fixed_store(double* p, typename FixedLanes<W>::Type v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// Columns j0 .. j0 + W - 1 of rows i0 .. i0 + NR - 1 of r = a b (row-major
// R x C and C x K), element (i, j) summed with k ascending: a_ik times row k
// of b, held in registers.
template <int W, int NR, int C, int K>
inline void fixed_product_tile(double const* __restrict a, double const* __restrict b, double* __restrict r,
                               int i0, int j0) {
    typedef typename FixedLanes<W>::Type V;
    V c[static_cast<std::size_t>(NR)];
    V bk = fixed_load<W>(b + j0);
    for (int t = 0; t < NR; t++) c[t] = a[C * (i0 + t)] * bk;
#pragma GCC unroll 9
    for (int k = 1; k < C; k++) {
        bk = fixed_load<W>(b + K * k + j0);
        for (int t = 0; t < NR; t++) c[t] = c[t] + a[C * (i0 + t) + k] * bk;
    }
    for (int t = 0; t < NR; t++) fixed_store<W>(r + K * (i0 + t) + j0, c[t]);
}
// The same for one column j0, scalar.
template <int NR, int C, int K>
inline void fixed_product_column(double const* __restrict a, double const* __restrict b, double* __restrict r,
                                 int i0, int j0) {
    double c[static_cast<std::size_t>(NR)];
    for (int t = 0; t < NR; t++) c[t] = a[C * (i0 + t)] * b[j0];
#pragma GCC unroll 9
    for (int k = 1; k < C; k++)
        for (int t = 0; t < NR; t++) c[t] = c[t] + a[C * (i0 + t) + k] * b[K * k + j0];
    for (int t = 0; t < NR; t++) r[K * (i0 + t) + j0] = c[t];
}

// Rows i0 .. i0 + NR - 1: the columns in tiles of the widest width that
// fits, then of narrower ones, the last odd column scalar.
template <int NR, int C, int K>
inline void fixed_product_rows(double const* __restrict a, double const* __restrict b, double* __restrict r,
                               int i0) {
    int j = 0;
    if constexpr (kFixedWidth >= 8)
        for (; j + 8 <= K; j += 8) fixed_product_tile<8, NR, C, K>(a, b, r, i0, j);
    if constexpr (kFixedWidth >= 4)
        for (; j + 4 <= K; j += 4) fixed_product_tile<4, NR, C, K>(a, b, r, i0, j);
    for (; j + 2 <= K; j += 2) fixed_product_tile<2, NR, C, K>(a, b, r, i0, j);
    if (j < K) fixed_product_column<NR, C, K>(a, b, r, i0, j);
}

// r = a b.  A single column takes the rows in pairs of lanes (gathered from
// two rows); wider products take up to three rows per pass, so that each
// load of b serves them all.
template <int R, int C, int K>
inline void fixed_product(double const* __restrict a, double const* __restrict b, double* __restrict r) {
    if constexpr (K == 1) {
        typedef typename FixedLanes<2>::Type V;
#pragma GCC unroll 5
        for (int i = 0; i + 1 < R; i += 2) {
            double const* a0 = a + C * i;
            double const* a1 = a0 + C;
            V c = V{a0[0], a1[0]} * b[0];
            int k = 1;
            // Two columns of the row pair from two loads and two shuffles.
            for (; k + 2 <= C; k += 2) {
                V const u = fixed_load<2>(a0 + k), w = fixed_load<2>(a1 + k);
                c = c + __builtin_shufflevector(u, w, 0, 2) * b[k];
                c = c + __builtin_shufflevector(u, w, 1, 3) * b[k + 1];
            }
            if (k < C) c = c + V{a0[k], a1[k]} * b[k];
            fixed_store<2>(r + i, c);
        }
        if constexpr (R % 2 == 1) fixed_product_column<1, C, K>(a, b, r, R - 1, 0);
    } else {
        constexpr int kRows = 3;
        int i = 0;
        for (; i + kRows <= R; i += kRows) fixed_product_rows<kRows, C, K>(a, b, r, i);
        if constexpr (R % kRows == 2) fixed_product_rows<2, C, K>(a, b, r, i);
        if constexpr (R % kRows == 1) fixed_product_rows<1, C, K>(a, b, r, i);
    }
}
/// @endcond

}  // namespace detail

/// An R x C matrix of T held by value, row-major, 1 <= R, C <= 9.  An
/// aggregate: brace-initialise it with its elements row by row.
template <class T, int R, int C>
struct FixedMatrix {
    static_assert(R >= 1 && R <= 9 && C >= 1 && C <= 9, "FixedMatrix: rows and columns are 1 to 9");

    /// The elements, (i, j) at data[C*i + j].
    T data[static_cast<std::size_t>(R * C)];

    /// Number of rows.
    static constexpr int rows() { return R; }
    /// Number of columns.
    static constexpr int cols() { return C; }
    /// Number of elements, R C.
    static constexpr int size() { return R * C; }

    /// All elements T(0).
    static FixedMatrix zeros() { return constant(T(0)); }
    /// T(1) on the diagonal (i == j), T(0) elsewhere; also for R != C.
    static FixedMatrix eye() {
        FixedMatrix r = zeros();
        for (int i = 0; i < (R < C ? R : C); i++) r.data[C * i + i] = T(1);
        return r;
    }
    /// All elements s.
    static FixedMatrix constant(T const& s) {
        FixedMatrix r;
        for (int k = 0; k < R * C; k++) r.data[k] = s;
        return r;
    }

    /// Element (i, j) by reference; checked only without NDEBUG.
    VEXO_ACCESSOR T& operator()(int i, int j) {
        VEXO_ASSERT_INDEX(i >= 0 && i < R && j >= 0 && j < C);
        return data[C * i + j];
    }
    /// Element (i, j); checked only without NDEBUG.
    VEXO_ACCESSOR T const& operator()(int i, int j) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < R && j >= 0 && j < C);
        return data[C * i + j];
    }
    /// Element k in storage order (for a vector, component k); checked only
    /// without NDEBUG.
    VEXO_ACCESSOR T& operator[](int k) {
        VEXO_ASSERT_INDEX(k >= 0 && k < R * C);
        return data[k];
    }
    /// Element k in storage order; checked only without NDEBUG.
    VEXO_ACCESSOR T const& operator[](int k) const {
        VEXO_ASSERT_INDEX(k >= 0 && k < R * C);
        return data[k];
    }

    /// The C x R transpose.
    FixedMatrix<T, C, R> transpose() const {
        FixedMatrix<T, C, R> r;
        for (int i = 0; i < R; i++)
            for (int j = 0; j < C; j++) r.data[R * j + i] = data[C * i + j];
        return r;
    }
    /// The BR x BC block whose top-left element is (i, j); the block must lie
    /// inside (checked only without NDEBUG).
    template <int BR, int BC>
    FixedMatrix<T, BR, BC> block(int i, int j) const {
        VEXO_ASSERT_INDEX(i >= 0 && j >= 0 && i + BR <= R && j + BC <= C);
        FixedMatrix<T, BR, BC> r;
        for (int a = 0; a < BR; a++)
            for (int b = 0; b < BC; b++) r.data[BC * a + b] = data[C * (i + a) + j + b];
        return r;
    }
    /// Writes b into the block whose top-left element is (i, j); the block
    /// must lie inside (checked only without NDEBUG).
    template <int BR, int BC>
    void setBlock(int i, int j, FixedMatrix<T, BR, BC> const& b) {
        VEXO_ASSERT_INDEX(i >= 0 && j >= 0 && i + BR <= R && j + BC <= C);
        for (int a = 0; a < BR; a++)
            for (int c = 0; c < BC; c++) data[C * (i + a) + j + c] = b.data[BC * a + c];
    }
    /// Row i as a 1 x C matrix.
    FixedMatrix<T, 1, C> row(int i) const { return block<1, C>(i, 0); }
    /// Column j as an R x 1 matrix.
    FixedMatrix<T, R, 1> col(int j) const { return block<R, 1>(0, j); }

    /// Element by element this + b.
    FixedMatrix operator+(FixedMatrix const& b) const {
        FixedMatrix r;
        for (int k = 0; k < R * C; k++) r.data[k] = data[k] + b.data[k];
        return r;
    }
    /// Element by element this - b.
    FixedMatrix operator-(FixedMatrix const& b) const {
        FixedMatrix r;
        for (int k = 0; k < R * C; k++) r.data[k] = data[k] - b.data[k];
        return r;
    }
    /// Every element negated (exact).
    FixedMatrix operator-() const {
        FixedMatrix r;
        for (int k = 0; k < R * C; k++) r.data[k] = -data[k];
        return r;
    }
    /// Every element times s.
    FixedMatrix operator*(T const& s) const {
        FixedMatrix r;
        for (int k = 0; k < R * C; k++) r.data[k] = data[k] * s;
        return r;
    }
    /// Every element divided by s (a division each, not a multiplication by
    /// 1/s).
    FixedMatrix operator/(T const& s) const {
        FixedMatrix r;
        for (int k = 0; k < R * C; k++) r.data[k] = data[k] / s;
        return r;
    }
    /// this = this + b; returns this.
    FixedMatrix& operator+=(FixedMatrix const& b) {
        for (int k = 0; k < R * C; k++) data[k] = data[k] + b.data[k];
        return *this;
    }
    /// this = this - b; returns this.
    FixedMatrix& operator-=(FixedMatrix const& b) {
        for (int k = 0; k < R * C; k++) data[k] = data[k] - b.data[k];
        return *this;
    }
    /// this = this * s; returns this.
    FixedMatrix& operator*=(T const& s) {
        for (int k = 0; k < R * C; k++) data[k] = data[k] * s;
        return *this;
    }
    /// this = this / s; returns this.
    FixedMatrix& operator/=(T const& s) {
        for (int k = 0; k < R * C; k++) data[k] = data[k] / s;
        return *this;
    }

    /// The R x K product; element (i, j) is a_i0 b_0j + a_i1 b_1j + ... with
    /// the column index of a ascending.  The j loop runs over independent
    /// elements and may be vectorised without changing a bit.
    template <int K>
    FixedMatrix<T, R, K> operator*(FixedMatrix<T, C, K> const& b) const {
        FixedMatrix<T, R, K> r;
        if constexpr (std::is_same<T, double>::value) {
            detail::fixed_product<R, C, K>(data, b.data, r.data);
        } else {
            for (int i = 0; i < R; i++) {
                T const a0 = data[C * i];
                for (int j = 0; j < K; j++) r.data[K * i + j] = a0 * b.data[j];
                for (int k = 1; k < C; k++) {
                    T const a = data[C * i + k];
                    for (int j = 0; j < K; j++) r.data[K * i + j] = r.data[K * i + j] + a * b.data[K * k + j];
                }
            }
        }
        return r;
    }

    /// Exact comparison of every element; a NaN makes it false.
    bool operator==(FixedMatrix const& b) const {
        for (int k = 0; k < R * C; k++)
            if (!(data[k] == b.data[k])) return false;
        return true;
    }
    /// !(this == b).
    bool operator!=(FixedMatrix const& b) const { return !(*this == b); }

    /// The sum of the element-wise products, k ascending in storage order:
    /// for vectors the dot product.
    T dot(FixedMatrix const& b) const {
        T s = data[0] * b.data[0];
        for (int k = 1; k < R * C; k++) s = s + data[k] * b.data[k];
        return s;
    }
    /// dot(*this): the squared Euclidean (Frobenius) norm, without scaling
    /// (overflows for elements beyond 1e154).
    T squaredNorm() const { return dot(*this); }
    /// sqrt(squaredNorm()).
    T norm() const {
        using std::sqrt;
        return sqrt(squaredNorm());
    }
};

/// s * A is A * s.
template <class T, int R, int C>
FixedMatrix<T, R, C> operator*(T const& s, FixedMatrix<T, R, C> const& a) {
    return a * s;
}
/// A class scalar (dual number) times a double, element by element.
template <class T, int R, int C, class = std::enable_if_t<!std::is_arithmetic<T>::value>>
FixedMatrix<T, R, C> operator*(FixedMatrix<T, R, C> const& a, double s) {
    FixedMatrix<T, R, C> r;
    for (int k = 0; k < R * C; k++) r.data[k] = a.data[k] * s;
    return r;
}
/// s * A for a class scalar: A * s.
template <class T, int R, int C, class = std::enable_if_t<!std::is_arithmetic<T>::value>>
FixedMatrix<T, R, C> operator*(double s, FixedMatrix<T, R, C> const& a) {
    return a * s;
}

/// An N x 1 column vector of T.
template <class T, int N>
using FixedVector = FixedMatrix<T, N, 1>;

/// @name The sizes an estimation loop uses, in double.
/// Vectors are columns; MatRxC has R rows and C columns.
/// @{
typedef FixedMatrix<double, 1, 1> Vec1;    ///< 1 x 1.
typedef FixedMatrix<double, 5, 1> Vec5;    ///< 5 x 1.
typedef FixedMatrix<double, 6, 1> Vec6;    ///< 6 x 1: a twist, a pose increment.
typedef FixedMatrix<double, 7, 1> Vec7;    ///< 7 x 1.
typedef FixedMatrix<double, 8, 1> Vec8;    ///< 8 x 1.
typedef FixedMatrix<double, 9, 1> Vec9;    ///< 9 x 1: pose and point, a camera.
typedef FixedMatrix<double, 2, 2> Mat2x2;  ///< 2 x 2.
typedef FixedMatrix<double, 2, 3> Mat2x3;  ///< 2 x 3: projection by a point.
typedef FixedMatrix<double, 2, 6> Mat2x6;  ///< 2 x 6: projection by a pose.
typedef FixedMatrix<double, 2, 9> Mat2x9;  ///< 2 x 9: projection by a camera.
typedef FixedMatrix<double, 3, 6> Mat3x6;  ///< 3 x 6: a transformed point by a twist.
typedef FixedMatrix<double, 6, 3> Mat6x3;  ///< 6 x 3.
typedef FixedMatrix<double, 3, 9> Mat3x9;  ///< 3 x 9.
typedef FixedMatrix<double, 6, 6> Mat6x6;  ///< 6 x 6: pose normal equations, adjoints.
typedef FixedMatrix<double, 9, 9> Mat9x9;  ///< 9 x 9: camera normal equations.
typedef FixedMatrix<double, 3, 1> Vec3x1;  ///< 3 x 1, the fixed-size form of a Vec3<double>.
typedef FixedMatrix<double, 4, 1> Vec4x1;  ///< 4 x 1, the fixed-size form of a Vec4<double>.
typedef FixedMatrix<double, 3, 3> Mat3;    ///< 3 x 3, the fixed-size form of a Mat3x3.
typedef FixedMatrix<double, 4, 4> Mat4;    ///< 4 x 4, the fixed-size form of a Mat4x4.
/// @}

/// The cross product a x b of two 3-vectors, right-handed:
/// (a1 b2 - a2 b1, a2 b0 - a0 b2, a0 b1 - a1 b0).
template <class T>
FixedVector<T, 3> cross(FixedVector<T, 3> const& a, FixedVector<T, 3> const& b) {
    return FixedVector<T, 3>{{a.data[1] * b.data[2] - a.data[2] * b.data[1],
                              a.data[2] * b.data[0] - a.data[0] * b.data[2],
                              a.data[0] * b.data[1] - a.data[1] * b.data[0]}};
}
/// The cross-product matrix of w, hat(w) b = w x b (the layout of lie.h's
/// hat for Vec3).
template <class T>
FixedMatrix<T, 3, 3> hat(FixedVector<T, 3> const& w) {
    T const z(0);
    return FixedMatrix<T, 3, 3>{
        {z, -w.data[2], w.data[1], w.data[2], z, -w.data[0], -w.data[1], w.data[0], z}};
}

/// @name Conversions to and from the other small types and Matrix.
/// @{

/// v as a 2 x 1.
template <class T>
FixedVector<T, 2> toFixed(Vec2<T> const& v) {
    return FixedVector<T, 2>{{v.data[0], v.data[1]}};
}
/// v as a 3 x 1.
template <class T>
FixedVector<T, 3> toFixed(Vec3<T> const& v) {
    return FixedVector<T, 3>{{v.data[0], v.data[1], v.data[2]}};
}
/// v as a 4 x 1.
template <class T>
FixedVector<T, 4> toFixed(Vec4<T> const& v) {
    return FixedVector<T, 4>{{v.data[0], v.data[1], v.data[2], v.data[3]}};
}
/// m as a 3 x 3 of doubles, the same elements.
inline Mat3 toFixed(Mat3x3 const& m) {
    Mat3 r;
    for (int k = 0; k < 9; k++) r.data[k] = m.data[k];
    return r;
}
/// m as a 4 x 4 of doubles, bottom row included.
inline Mat4 toFixed(Mat4x4 const& m) {
    Mat4 r;
    for (int k = 0; k < 16; k++) r.data[k] = m.data[k];
    return r;
}
/// A 2-vector (2 x 1 or 1 x 2) as a Vec2.
template <class T, int R, int C, class = std::enable_if_t<R * C == 2 && (R == 1 || C == 1)>>
Vec2<T> toVec2(FixedMatrix<T, R, C> const& v) {
    return Vec2<T>(v.data[0], v.data[1]);
}
/// A 3-vector (3 x 1 or 1 x 3) as a Vec3.
template <class T, int R, int C, class = std::enable_if_t<R * C == 3 && (R == 1 || C == 1)>>
Vec3<T> toVec3(FixedMatrix<T, R, C> const& v) {
    return Vec3<T>(v.data[0], v.data[1], v.data[2]);
}
/// A 4-vector (4 x 1 or 1 x 4) as a Vec4.
template <class T, int R, int C, class = std::enable_if_t<R * C == 4 && (R == 1 || C == 1)>>
Vec4<T> toVec4(FixedMatrix<T, R, C> const& v) {
    return Vec4<T>(v.data[0], v.data[1], v.data[2], v.data[3]);
}
/// A 3 x 3 of doubles as a Mat3x3.
inline Mat3x3 toMat3x3(Mat3 const& m) {
    Mat3x3 r;
    for (int k = 0; k < 9; k++) r.data[k] = m.data[k];
    return r;
}
/// A 4 x 4 of doubles as a Mat4x4.
inline Mat4x4 toMat4x4(Mat4 const& m) {
    Mat4x4 r;
    for (int k = 0; k < 16; k++) r.data[k] = m.data[k];
    return r;
}
/// a as a new R x C Matrix (allocates, may throw as Matrix(int, int)).
template <int R, int C>
Matrix toMatrix(FixedMatrix<double, R, C> const& a) {
    Matrix r(R, C);
    for (int k = 0; k < R * C; k++) r.data[k] = a.data[k];
    return r;
}
/// The elements of a, which must be R x C: otherwise throws
/// std::invalid_argument "toFixed: Matrix is <m>x<n>, expected <R>x<C>".
template <int R, int C>
FixedMatrix<double, R, C> toFixed(Matrix const& a) {
    if (a.m != R || a.n != C)
        throw std::invalid_argument("toFixed: Matrix is " + std::to_string(a.m) + "x" + std::to_string(a.n) +
                                    ", expected " + std::to_string(R) + "x" + std::to_string(C));
    FixedMatrix<double, R, C> r;
    for (int k = 0; k < R * C; k++) r.data[k] = a.data[k];
    return r;
}
/// @}

/// @name In-place factorisations, solves and inverses of N x N matrices.
/// No pivoting except in the LU; no allocation; the sequence of operations
/// is fixed (each inner sum with k ascending), so the bits are the same on
/// every machine under -ffp-contract=off.  Each returns false when a pivot
/// fails, having partly overwritten its matrix.
/// @{

/// Cholesky A = L L^T of a symmetric positive definite A, in place: reads the
/// lower triangle with the diagonal, writes L there, leaves the strict upper
/// triangle as it was.  Row by row, l_ij = (a_ij - sum_k<j l_ik l_jk) r_j
/// with r_j = l_jj (1 / d_j) (= 1 / l_jj, d_j = l_jj^2 the pivot) formed
/// once per column, and
/// l_ii = sqrt(a_ii - sum_k<i l_ik^2), the sums with k ascending.  Returns
/// false at the first pivot whose square is not positive (zero, negative or
/// NaN: A is not positive definite to working precision).
template <class T, int N>
bool choleskyInPlace(FixedMatrix<T, N, N>& A) {
    using std::sqrt;
    T* a = A.data;
    T rec[static_cast<std::size_t>(N)];
    for (int i = 0; i < N; i++) {
        for (int j = 0; j < i; j++) {
            T s = a[N * i + j];
            for (int k = 0; k < j; k++) s = s - a[N * i + k] * a[N * j + k];
            a[N * i + j] = s * rec[j];
        }
        T d = a[N * i + i];
        for (int k = 0; k < i; k++) d = d - a[N * i + k] * a[N * i + k];
        if (!(d > T(0))) return false;
        // 1/l as sqrt(d) (1/d): the division runs beside the root, not
        // after it.
        T const l = sqrt(d), r = T(1) / d;
        a[N * i + i] = l;
        rec[i] = l * r;
    }
    return true;
}

/// Solves A X = B in place (B becomes X) for the factor L that
/// choleskyInPlace left in the lower triangle: L y = b forward, then
/// L^T x = y backward, each unknown (b_i - sum l_ik y_k) r_i with
/// r_i = 1 / l_ii formed first (k ascending forward, descending backward).
/// The columns of B are solved side by side.
template <class T, int N, int M>
void choleskySolveInPlace(FixedMatrix<T, N, N> const& L, FixedMatrix<T, N, M>& B) {
    T const* l = L.data;
    T* b = B.data;
    T rec[static_cast<std::size_t>(N)];
    for (int i = 0; i < N; i++) rec[i] = T(1) / l[N * i + i];
    for (int i = 0; i < N; i++) {
        for (int k = 0; k < i; k++) {
            T const f = l[N * i + k];
            for (int c = 0; c < M; c++) b[M * i + c] = b[M * i + c] - f * b[M * k + c];
        }
        for (int c = 0; c < M; c++) b[M * i + c] = b[M * i + c] * rec[i];
    }
    for (int i = N - 1; i >= 0; i--) {
        for (int k = N - 1; k > i; k--) {
            T const f = l[N * k + i];
            for (int c = 0; c < M; c++) b[M * i + c] = b[M * i + c] - f * b[M * k + c];
        }
        for (int c = 0; c < M; c++) b[M * i + c] = b[M * i + c] * rec[i];
    }
}

/// LDL^T of a symmetric A without pivoting, in place: reads the lower
/// triangle with the diagonal, writes the unit lower L below the diagonal and
/// D on it, leaves the strict upper triangle as it was.  Row by row,
/// w_j = a_ij - sum_k<j w_k l_jk (w_k = l_ik d_k), l_ij = w_j (1 / d_j),
/// d_i = a_ii - sum_k<i w_k l_ik.  For positive definite A and for
/// quasi-definite ones (definite diagonal blocks of opposite sign); an
/// indefinite A may succeed with growth.  Returns false at the first pivot
/// d_i that is zero or NaN.
template <class T, int N>
bool ldltInPlace(FixedMatrix<T, N, N>& A) {
    T* a = A.data;
    T w[static_cast<std::size_t>(N)], rec[static_cast<std::size_t>(N)];
    for (int i = 0; i < N; i++) {
        for (int j = 0; j < i; j++) {
            T s = a[N * i + j];
            for (int k = 0; k < j; k++) s = s - w[k] * a[N * j + k];
            w[j] = s;
        }
        T d = a[N * i + i];
        for (int k = 0; k < i; k++) {
            T const lk = w[k] * rec[k];
            d = d - w[k] * lk;
            a[N * i + k] = lk;
        }
        if (!(d == d) || d == T(0)) return false;
        a[N * i + i] = d;
        rec[i] = T(1) / d;
    }
    return true;
}

/// Solves A X = B in place for the factor ldltInPlace left: L y = b (unit
/// diagonal), z = y / D, L^T x = z, in the order of choleskySolveInPlace.
template <class T, int N, int M>
void ldltSolveInPlace(FixedMatrix<T, N, N> const& LD, FixedMatrix<T, N, M>& B) {
    T const* l = LD.data;
    T* b = B.data;
    for (int i = 0; i < N; i++)
        for (int k = 0; k < i; k++) {
            T const f = l[N * i + k];
            for (int c = 0; c < M; c++) b[M * i + c] = b[M * i + c] - f * b[M * k + c];
        }
    for (int i = 0; i < N; i++) {
        T const d = l[N * i + i];
        for (int c = 0; c < M; c++) b[M * i + c] = b[M * i + c] / d;
    }
    for (int i = N - 1; i >= 0; i--)
        for (int k = N - 1; k > i; k--) {
            T const f = l[N * k + i];
            for (int c = 0; c < M; c++) b[M * i + c] = b[M * i + c] - f * b[M * k + c];
        }
}

/// LU with partial pivoting, P A = L U, in place: the unit lower L below the
/// diagonal, U on and above it; perm[k] is the row swapped with row k at
/// step k.  The pivot of column k is the first row i >= k of greatest
/// |a_ik|; the multipliers are a_ik (1 / u_kk) and the updates
/// a_ij - l_ik u_kj (right-looking).  Returns false at the first column
/// whose pivot is zero or NaN (A singular to working precision, or not
/// finite).
template <class T, int N>
bool luInPlace(FixedMatrix<T, N, N>& A, int (&perm)[static_cast<std::size_t>(N)]) {
    using std::abs;
    T* a = A.data;
    for (int k = 0; k < N; k++) {
        int p = k;
        T best = abs(a[N * k + k]);
        for (int i = k + 1; i < N; i++) {
            T const v = abs(a[N * i + k]);
            if (v > best) {
                best = v;
                p = i;
            }
        }
        perm[k] = p;
        if (!(best > T(0))) return false;
        if (p != k)
            for (int j = 0; j < N; j++) {
                T const t = a[N * k + j];
                a[N * k + j] = a[N * p + j];
                a[N * p + j] = t;
            }
        T const u = T(1) / a[N * k + k];
        for (int i = k + 1; i < N; i++) {
            T const f = a[N * i + k] * u;
            a[N * i + k] = f;
            for (int j = k + 1; j < N; j++) a[N * i + j] = a[N * i + j] - f * a[N * k + j];
        }
    }
    return true;
}

/// Solves A X = B in place for the factor and permutation luInPlace left:
/// the rows of B swapped as perm says, L y = b (unit diagonal) forward with
/// k ascending, U x = y backward with k descending, each unknown multiplied
/// by r_i = 1 / u_ii last (the reciprocals formed first).
template <class T, int N, int M>
void luSolveInPlace(FixedMatrix<T, N, N> const& LU, int const (&perm)[static_cast<std::size_t>(N)],
                    FixedMatrix<T, N, M>& B) {
    T const* l = LU.data;
    T* b = B.data;
    T rec[static_cast<std::size_t>(N)];
    for (int i = 0; i < N; i++) rec[i] = T(1) / l[N * i + i];
    for (int k = 0; k < N; k++)
        if (perm[k] != k)
            for (int c = 0; c < M; c++) {
                T const t = b[M * k + c];
                b[M * k + c] = b[M * perm[k] + c];
                b[M * perm[k] + c] = t;
            }
    for (int i = 0; i < N; i++)
        for (int k = 0; k < i; k++) {
            T const f = l[N * i + k];
            for (int c = 0; c < M; c++) b[M * i + c] = b[M * i + c] - f * b[M * k + c];
        }
    for (int i = N - 1; i >= 0; i--) {
        for (int k = N - 1; k > i; k--) {
            T const f = l[N * i + k];
            for (int c = 0; c < M; c++) b[M * i + c] = b[M * i + c] - f * b[M * k + c];
        }
        for (int c = 0; c < M; c++) b[M * i + c] = b[M * i + c] * rec[i];
    }
}

/// A^-1 in place through luInPlace and luSolveInPlace on the identity.
/// Returns false, with A holding meaningless values, when the LU fails.
template <class T, int N>
bool inverseInPlace(FixedMatrix<T, N, N>& A) {
    int perm[static_cast<std::size_t>(N)];
    FixedMatrix<T, N, N> X = FixedMatrix<T, N, N>::eye();
    if (!luInPlace(A, perm)) return false;
    luSolveInPlace(A, perm, X);
    A = X;
    return true;
}

/// A^-1 in place for a symmetric positive definite A (the lower triangle and
/// the diagonal are read) through choleskyInPlace and choleskySolveInPlace on
/// the identity; the full inverse is written.  Returns false, with A
/// holding meaningless values, when the Cholesky fails.
template <class T, int N>
bool inverseSpdInPlace(FixedMatrix<T, N, N>& A) {
    FixedMatrix<T, N, N> X = FixedMatrix<T, N, N>::eye();
    if (!choleskyInPlace(A)) return false;
    choleskySolveInPlace(A, X);
    A = X;
    return true;
}
/// @}

}  // namespace vexo

#endif
