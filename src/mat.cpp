// Mat3x3 and Mat4x4: inverses, axis-angle, the quaternion transform, printing.
#include <vexo/mat.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <utility>

#include <vexo/lie.h>
#include <vexo/quaternion.h>

namespace vexo {

// Gauss-Jordan on A = copy, applied alike to R = I (n x n, row-major, in place).
// Pivot: first row of largest |A(p,k)| among rows k..n-1 (p = k if all are 0).
static void gauss_jordan(int n, double* A, double* R) {
    for (int k = 0; k < n; k++) {
        int p = k;
        double big = 0.0;
        for (int i = k; i < n; i++) {
            double a = std::fabs(A[i * n + k]);
            if (a > big) {
                big = a;
                p = i;
            }
        }
        if (p != k) {
            for (int j = 0; j < n; j++) {
                std::swap(A[k * n + j], A[p * n + j]);
                std::swap(R[k * n + j], R[p * n + j]);
            }
        }
        for (int i = 0; i < n; i++) {
            if (i == k) continue;
            // f is taken before the row loop, which overwrites A(i,k). With pivot 4 and entry 2, f
            // = -0.5 and the entry becomes 4 * -0.5 + 2 = 0.
            double f = -A[i * n + k] / A[k * n + k];
            for (int j = 0; j < n; j++) {
                A[i * n + j] = A[k * n + j] * f + A[i * n + j];
                R[i * n + j] = R[k * n + j] * f + R[i * n + j];
            }
        }
        // Saved first, because the loop turns the pivot itself into 1.
        double s = 1.0 / A[k * n + k];
        for (int j = 0; j < n; j++) {
            A[k * n + j] *= s;
            R[k * n + j] *= s;
        }
    }
}

static void print_named(char const* name, const double* a, int n) {
    std::printf("%s=[\n", name);
    for (int i = 0; i < n; i++) {
        // Fixed at five decimals on stdout, whereas print_rows follows the stream's own format
        // settings.
        for (int j = 0; j < n; j++) std::printf("%6.5f ", a[i * n + j]);
        std::printf("\n");
    }
    std::printf("]\n");
}

static void print_rows(std::ostream& os, const double* a, int n) {
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) os << a[i * n + j] << " ";
        os << "\n";
    }
}

Mat3x3 Mat3x3::inverse() const {
    // The elimination destroys its input, so it works on a copy.
    Mat3x3 A = *this, R = eye();
    gauss_jordan(3, A.data, R.data);
    return R;
}

void Mat3x3::print(char const* name) const { print_named(name, data, 3); }
void Mat3x3::print(std::ostream& os) const { print_rows(os, data, 3); }

std::ostream& operator<<(std::ostream& os, Mat3x3 const& m) {
    m.print(os);
    return os;
}

Mat4x4::Mat4x4(Vec3<double> const& t, Quaternion const& q) {
    Vec3<double> r0(0, 0, 0), r1(0, 0, 0), r2(0, 0, 0);
    q.getMatrixRows(r0, r1, r2);
    // Builds the row-major matrix [R t; 0 1], with the translation in the last column at 3, 7 and
    // 11.
    for (int j = 0; j < 3; j++) {
        data[j] = r0.data[j];
        data[4 + j] = r1.data[j];
        data[8 + j] = r2.data[j];
    }
    data[3] = t.x;
    data[7] = t.y;
    data[11] = t.z;
    data[12] = data[13] = data[14] = 0.0;
    data[15] = 1.0;
}

Mat4x4 Mat4x4::inverse() const {
    Mat4x4 A = *this, B = eye();
    // Full elimination, so the matrix need not be a rigid transform, just invertible.
    gauss_jordan(4, A.data, B.data);
    return B;
}

Mat4x4 Mat4x4::angleAxis(Vec3<double> const& a, double angle) {
    Mat4x4 I;
    I.to_eye();
    Mat4x4 K;
    K.zero();
    // Rodrigues' formula, I + sin(angle) K + (1 - cos(angle)) K². It gives a rotation for a unit
    // axis; a is not normalized here. For a = (0, 0, 1) and π/2 the x axis goes to y.
    K.setRotation(hat(a));
    Mat4x4 K2 = K;
    K2.mult_right(K);
    return (I + K * std::sin(angle)) + K2 * (1 - std::cos(angle));
}

void Mat4x4::print(char const* name) const { print_named(name, data, 4); }
void Mat4x4::print(std::ostream& os) const { print_rows(os, data, 4); }

std::ostream& operator<<(std::ostream& os, Mat4x4 const& m) {
    m.print(os);
    return os;
}

}  // namespace vexo
