// Matrix storage, sharing, lifetime and arithmetic.
#include <vexo/matrix.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "matmul.h"

namespace vexo {

int Matrix::acount = 0;
int Matrix::gcount = 0;

Matrix::size_mismatch::size_mismatch() : ma(0), mb(0), na(0), nb(0), hasSizes(false) {}

Matrix::size_mismatch::size_mismatch(Matrix const& a, Matrix const& b)
    : ma(a.m), mb(b.m), na(a.n), nb(b.n), hasSizes(true) {}

Matrix::size_mismatch::~size_mismatch() = default;

const char* Matrix::size_mismatch::what() const noexcept {
    static char buf[1024];
    if (!hasSizes) return "Dimension mismatch exception.";
    std::snprintf(buf, sizeof buf, "Dimension mismatch exception: %dx%d != %dx%d", ma, na, mb, nb);
    return buf;
}

Matrix::Matrix() : refcount(nullptr), m(0), n(0), data(nullptr) { gcount += 1; }

Matrix::Matrix(int rows, int cols) : refcount(nullptr), m(rows), n(cols), data(nullptr) {
    // Checked before anything is allocated or counted: m*n is computed in int.
    if (rows < 0 || cols < 0) throw std::length_error("Matrix: negative dimension");
    if (cols != 0 && rows > INT_MAX / cols) throw std::length_error("Matrix: m*n exceeds the range of int");
    data = new double[(size_t)rows * (size_t)cols];
    try {
        refcount = new int(1);
    } catch (...) {
        delete[] data;
        throw;
    }
    acount += 1;
    gcount += 1;
}

Matrix::Matrix(Matrix const& g) : refcount(g.refcount), m(g.m), n(g.n), data(g.data) {
    if (refcount) *refcount += 1;
    gcount += 1;
}

Matrix::~Matrix() { destroy(); }

void Matrix::destroy() {
    gcount -= 1;
    if (!refcount) return;
    *refcount -= 1;
    if (*refcount == 0) {
        acount -= 1;
        delete[] data;
        delete refcount;
    }
    // The handle lets go of its share either way, so a second destroy() (the
    // destructor after a direct call) cannot release the same reference twice.
    data = nullptr;
    refcount = nullptr;
}

void Matrix::operator=(Matrix const& g) {
    if (&g == this) return;
    // Take g's share before releasing ours: the same counts as releasing
    // first, and safe however the two handles are related.
    int* rc = g.refcount;
    double* d = g.data;
    int gm = g.m, gn = g.n;
    if (rc) *rc += 1;
    destroy();
    m = gm;
    n = gn;
    data = d;
    refcount = rc;
    gcount += 1;
}

void Matrix::setAll(double v) {
    double* x = data;
    long len = (long)m * n;
    for (long k = 0; k < len; k++) x[k] = v;
}

Matrix Matrix::copy() const {
    Matrix r(m, n);
    if (m * n > 0) std::memcpy(r.data, data, sizeof(double) * (size_t)m * (size_t)n);
    return r;
}

void Matrix::print() const {
    for (int i = 0; i < m; i++) {
        const double* row = data + (long)i * n;
        for (int j = 0; j < n; j++) std::printf("%f ", row[j]);
        std::putchar('\n');
    }
}

Matrix Matrix::zeros(int m, int n) {
    Matrix r(m, n);
    r.setAll(0.0);
    return r;
}

Matrix Matrix::eye(int m, int n) {
    Matrix r(m, n);
    r.setAll(0.0);
    int k = m < n ? m : n;
    for (int i = 0; i < k; i++) r.data[(long)i * n + i] = 1.0;
    return r;
}

Matrix Matrix::eye(int n) { return eye(n, n); }

void Matrix::operator+=(Matrix const& b) {
    if (m != b.m || n != b.n) throw size_mismatch(*this, b);
    double* x = data;
    const double* y = b.data;
    long len = (long)m * n;
    for (long k = 0; k < len; k++) x[k] = x[k] + y[k];
}

void Matrix::operator-=(Matrix const& b) {
    if (m != b.m || n != b.n) throw size_mismatch(*this, b);
    double* x = data;
    const double* y = b.data;
    long len = (long)m * n;
    for (long k = 0; k < len; k++) x[k] = x[k] - y[k];
}

void Matrix::operator*=(double s) {
    double* x = data;
    long len = (long)m * n;
    for (long k = 0; k < len; k++) x[k] = x[k] * s;
}

Matrix Matrix::operator*(double s) const {
    Matrix r(m, n);
    const double* x = data;
    double* y = r.data;
    long len = (long)m * n;
    for (long k = 0; k < len; k++) y[k] = x[k] * s;
    return r;
}

Matrix Matrix::operator*(Matrix const& b) const {
    if (n != b.m) {
        std::puts("invalid sizes for matrix multiplication");
        return Matrix(0, 0);
    }
    Matrix r(m, b.n);
    detail::gemm(m, b.n, n, data, b.data, r.data);
    return r;
}

Matrix Matrix::operator-(Matrix const& b) const {
    if (m != b.m || n != b.n) throw size_mismatch(*this, b);
    Matrix r(m, n);
    const double* x = data;
    const double* y = b.data;
    double* z = r.data;
    long len = (long)m * n;
    for (long k = 0; k < len; k++) z[k] = x[k] - y[k];
    return r;
}

double Matrix::dot(Matrix& b) {
    if (b.m != m || b.n != n) throw size_mismatch(*this, b);
    const double* x = data;
    const double* y = b.data;
    long len = (long)m * n;
    double sum = 0.0;
    for (long k = 0; k < len; k++) sum = sum + x[k] * y[k];
    return sum;
}

Matrix Matrix::transpose() const {
    Matrix r(n, m);
    const double* a = data;
    double* t = r.data;
    // Tiles keep both the rows read and the rows written in cache.
    const int B = 32;
    for (int i0 = 0; i0 < m; i0 += B) {
        int i1 = i0 + B < m ? i0 + B : m;
        for (int j0 = 0; j0 < n; j0 += B) {
            int j1 = j0 + B < n ? j0 + B : n;
            for (int i = i0; i < i1; i++)
                for (int j = j0; j < j1; j++) t[(long)j * m + i] = a[(long)i * n + j];
        }
    }
    return r;
}

Matrix Matrix::submatrix(int r0, int c0, int rows, int cols) const {
    Matrix r(rows, cols);
    for (int i = 0; i < rows; i++) {
        const double* src = data + (long)(r0 + i) * n + c0;
        double* dst = r.data + (long)i * cols;
        for (int j = 0; j < cols; j++) dst[j] = src[j];
    }
    return r;
}

Matrix Matrix::getColumn(int j) const {
    Matrix r(m, 1);
    const double* src = data + j;
    for (int i = 0; i < m; i++) r.data[i] = src[(long)i * n];
    return r;
}

}  // namespace vexo
