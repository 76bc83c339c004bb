// Quaternion derivatives, Euler angles and printing; the rotation conversions
// of Matrix.
#include <vexo/quaternion.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>

#include <vexo/lie.h>
#include <vexo/matrix.h>

#include "diagnostics.h"

namespace vexo {

namespace {

const double kPi = 3.141592653589793;
const double kHalfPi = 1.5707963267948966;

// Into [-pi, pi]: sums and differences of two atan2 values reach +-2 pi.
double wrap_angle(double a) {
    if (a > kPi) return a - 2 * kPi;
    if (a < -kPi) return a + 2 * kPi;
    return a;
}

// d q(r) / d r_c for q(r) = (cos(th/2), sin(th/2) r/th), th = |r|.
Quaternion rod_derivative(Vec3<double> const& r, int c) {
    double th = std::sqrt((r.x * r.x + r.y * r.y) + r.z * r.z);
    double u = r.data[c] / th;
    double dw = std::sin(-th / 2) * u / 2;
    Vec3<double> dv(0, 0, 0);
    // Below 1e-10 the quotients by th and th^2 lose all accuracy; the limit at
    // r = 0, (0, e_c / 2), is then exact to far below rounding.
    if (th > 1e-10) {
        double co = std::cos(th / 2), si = std::sin(th / 2);
        double k = ((co / 2) * u * th - si * u) / (th * th);
        dv = Vec3<double>(r.x * k, r.y * k, r.z * k);
        dv.data[c] += si / th;
    } else {
        dw = 0;
        dv.data[c] = 0.5;
    }
    return Quaternion(dw, dv);
}

}  // namespace

Quaternion Quaternion::rod_dx(Vec3<double> const& r) { return rod_derivative(r, 0); }
Quaternion Quaternion::rod_dy(Vec3<double> const& r) { return rod_derivative(r, 1); }
Quaternion Quaternion::rod_dz(Vec3<double> const& r) { return rod_derivative(r, 2); }

namespace {

// order[0..2] as three distinct axis indices, or std::invalid_argument.
void check_order(char const* order, const char* who) {
    int i = order[0], j = order[1], k = order[2];
    bool inRange = i >= 0 && i <= 2 && j >= 0 && j <= 2 && k >= 0 && k <= 2;
    if (!inRange || i == j || j == k || i == k)
        throw std::invalid_argument(std::string(who) + ": order must be a permutation of 0, 1, 2");
}

// The turn by t about axis (0, 1, 2 for x, y, z).
Quaternion axis_quaternion(int axis, double t) {
    Vec3<double> u(0, 0, 0);
    u.data[axis] = std::sin(t / 2);
    return Quaternion(std::cos(t / 2), u);
}
Mat3x3 axis_matrix(int axis, double t) {
    Mat3x3 R = Mat3x3::eye();
    int p = (axis + 1) % 3, q = (axis + 2) % 3;
    double c = std::cos(t), s = std::sin(t);
    R(p, p) = c;
    R(p, q) = -s;
    R(q, p) = s;
    R(q, q) = c;
    return R;
}

// Three angles from rows 0..2 of column 0 of a, or false for a smaller a.
bool read_angles(Matrix const& a, double* t) {
    if (a.m < 3 || a.n < 1) return false;
    for (int r = 0; r < 3; r++) t[r] = a.data[r * a.n];
    return true;
}

Matrix to_matrix(Mat3x3 const& R) {
    Matrix r(3, 3);
    for (int k = 0; k < 9; k++) r.data[k] = R.data[k];
    return r;
}

// The 3 x 1 column (a, b, c).
Matrix column3(double a, double b, double c) {
    Matrix r(3, 1);
    r(0, 0) = a;
    r(1, 0) = b;
    r(2, 0) = c;
    return r;
}

}  // namespace

// Written for the cyclic order (x, y, z) = (i, j, k); an odd order is its
// mirror image, which negates the vector part and every angle.  With
// q = q_z(c) q_y(b) q_x(a) and half angles:
//   (w - y, x + z) = M (cos((a + c)/2), sin((a + c)/2)),
//   (w + y, z - x) = P (cos((c - a)/2), sin((c - a)/2)),
//   M = sqrt2 cos(b/2 + pi/4) |q|,  P = sqrt2 sin(b/2 + pi/4) |q|,
// so b = 2 atan2(P, M) - pi/2 to an absolute eps everywhere, and the two half
// sums are each as good as the pair they come from: near lock the one whose
// length vanishes is poor, but the rotation depends on it only through that
// length.  Every step is invariant under scaling of q while the squares of
// the half-sums neither underflow nor overflow (the header states the range).
void Quaternion::toEuler(char const* order, double* angles) const {
    int i = order[0], j = order[1], k = order[2];
    check_order(order, "toEuler");
    const double q[3] = {v.x, v.y, v.z};
    // +1 for the cyclic orders (0,1,2), (1,2,0), (2,0,1), -1 for the others.
    double e = (k + 1) % 3 == j ? -1.0 : 1.0;
    double w = s, x = e * q[i], y = e * q[j], z = e * q[k];
    double mc = w - y, ms = x + z, pc = w + y, ps = z - x;
    double M = std::sqrt(mc * mc + ms * ms), P = std::sqrt(pc * pc + ps * ps);
    double a, b, c;
    // At lock one length is rounding alone, and the turn about the first axis
    // takes everything (c = 0).  Below 1e-15 |q| the rotation rebuilt with
    // b = +-pi/2 differs from q's by less than 1e-14.
    if (M <= 1e-15 * P) {
        a = wrap_angle(-2 * std::atan2(ps, pc));
        b = kHalfPi;
        c = 0;
    } else if (P <= 1e-15 * M) {
        a = wrap_angle(2 * std::atan2(ms, mc));
        b = -kHalfPi;
        c = 0;
    } else {
        double hs = std::atan2(ms, mc), hd = std::atan2(ps, pc);
        a = wrap_angle(hs - hd);
        b = 2 * std::atan2(P, M) - kHalfPi;
        c = wrap_angle(hs + hd);
    }
    angles[0] = e * a;
    angles[1] = e * b;
    angles[2] = e * c;
}

Quaternion Quaternion::fromEuler(char const* order, double const* angles) {
    check_order(order, "fromEuler");
    return axis_quaternion(order[2], angles[2]) * axis_quaternion(order[1], angles[1]) *
           axis_quaternion(order[0], angles[0]);
}

Mat3x3 eulerMatrix(char const* order, double const* angles) {
    check_order(order, "eulerMatrix");
    return axis_matrix(order[2], angles[2]) * axis_matrix(order[1], angles[1]) *
           axis_matrix(order[0], angles[0]);
}

void Quaternion::print(std::ostream& os) const {
    const char* fmt = "[%f %f %f %f]";
    int len = std::snprintf(nullptr, 0, fmt, s, v.x, v.y, v.z);
    std::string text(len > 0 ? static_cast<size_t>(len) : 0, '\0');
    if (len > 0) std::snprintf(&text[0], text.size() + 1, fmt, s, v.x, v.y, v.z);
    os << text;
}

std::ostream& operator<<(std::ostream& os, Quaternion const& q) {
    q.print(os);
    return os;
}

// R = I + sin(th) K + (1 - cos(th)) K^2, K the cross-product matrix of the
// unit axis.  Needs rows 0..2 of column 0; a smaller matrix gives 0x0.
Matrix Matrix::rod2matrix() const {
    if (m < 3 || n < 1) return Matrix(0, 0);
    Vec3<double> v(data[0], data[n], data[2 * n]);
    double th = v.normalize();
    Matrix R = Matrix::eye(3);
    Matrix K = to_matrix(hat(v));
    Matrix K2 = K * K;
    K *= std::sin(th);
    K2 *= 1 - std::cos(th);
    R += K;
    R += K2;
    return R;
}

// r = th / (2 sin th) (R32 - R23, R13 - R31, R21 - R12), th = atan2(sin, cos).
// Near th = pi that difference vector vanishes and carries only rounding; the
// axis then comes from the symmetric part, a a^T = ((R + R^T)/2 - cos I)/(1 - cos),
// with the sign of a taken from the difference vector.
Matrix Matrix::matrix2rod() const {
    if (m != 3 || n != 3) {
        detail::diag_out("error in matrix2rod\n");
        return Matrix(0, 0);
    }
    const double* R = data;
    double c = (((R[0] + R[4]) + R[8]) - 1) / 2;
    double d[3] = {R[7] - R[5], R[2] - R[6], R[3] - R[1]};
    double s = 0.5 * std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
    double th = std::atan2(s, c);
    // 1e-16 is below the rounding of any entry of a rotation: the identity.
    if (std::fabs(s) <= 1e-16 && std::fabs(th) <= 1e-16) return Matrix::zeros(3, 1);
    // The difference vector has an absolute error of a few eps, so the axis it
    // gives is off by ~eps/s; below s = 1e-4 (and past a quarter turn, where
    // 1 - cos > 1 keeps the symmetric form well conditioned) that exceeds
    // ~1e-12 and the symmetric part is used instead.
    if (c < 0 && s < 1e-4) {
        double B[9];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                B[3 * i + j] = ((R[3 * i + j] + R[3 * j + i]) / 2 - (i == j ? c : 0.0)) / (1 - c);
        int p = 0;
        for (int i = 1; i < 3; i++)
            if (B[4 * i] > B[4 * p]) p = i;
        double ap = std::sqrt(B[4 * p]);
        Vec3<double> a(B[3 * p] / ap, B[3 * p + 1] / ap, B[3 * p + 2] / ap);
        a.normalize();
        if ((a.x * d[0] + a.y * d[1]) + a.z * d[2] < 0) a *= -1.0;
        return column3(th * a.x, th * a.y, th * a.z);
    }
    double k = 1 / (s + s);
    Matrix r = column3(k * d[0], k * d[1], k * d[2]);
    r *= th;
    return r;
}

// (a, b, c) with R = Rx(a) Ry(b) Rz(c).  Row 0 is (cos b cos c, -cos b sin c,
// sin b), so c comes from it whatever b; then R Rz(-c) = Rx(a) Ry(b) gives
// a from its column 1, (0, cos a, sin a), and cos b from its element (0,0).
// Each atan2 then has arguments of full size except c's, and an error of c
// near lock is made up for by a, so the rotation rebuilt from the angles
// matches R to rounding also beside b = +-pi/2, where asin(R02) would lose
// half the digits.  At lock (row 0 within 1e-15 of (0, 0, +-1)) only a +- c
// is defined and all of it goes into a.
Matrix Matrix::rot2xyz() const {
    if (m != 3 || n != 3) return Matrix(0, 0);
    const double* R = data;
    double a, b, c;
    double cb = std::sqrt(R[0] * R[0] + R[1] * R[1]);
    // A NaN cb (from R00 or R01) must not pass for lock: it takes the general
    // branch, whose three angles all read row 0.
    if (std::isnan(R[2]) || (cb <= 1e-15 && R[2] > 0)) {
        a = std::atan2(R[3], R[4]);
        b = std::isnan(R[2]) ? R[2] : kHalfPi;
        c = 0;
    } else if (cb <= 1e-15 && R[2] < 0) {
        a = -std::atan2(R[3], R[4]);
        b = -kHalfPi;
        c = 0;
    } else {
        c = std::atan2(-R[1], R[0]);
        double sc = std::sin(c), cc = std::cos(c);
        a = std::atan2(R[6] * sc + R[7] * cc, R[3] * sc + R[4] * cc);
        b = std::atan2(R[2], R[0] * cc - R[1] * sc);
    }
    return column3(a, b, c);
}

// (g, a, b) with R = Rz(g) Rx(a) Ry(b), read from the top-left 3x3 block; a
// smaller matrix gives 0x0.  b comes from row 2, (-cos a sin b, sin a,
// cos a cos b), and g from R Ry(-b) = Rz(g) Rx(a), whose column 0 is
// (cos g, sin g, 0): all arguments of full size, so an error of b near lock
// is made up for by g and the rebuilt rotation matches R to rounding.
Matrix Matrix::rot2zxy() const {
    if (m < 3 || n < 3) return Matrix(0, 0);
    Matrix const& R = *this;
    double g, a, b;
    // R20 = -cos a sin b and R22 = cos a cos b both vanish only at cos a = 0
    // (a = +-pi/2), where b and g are not separable: b = 0 takes all of it.
    // 1e-15 admits the ~6e-17 of a cosine of a computed pi/2.
    if (std::fabs(R(2, 0)) < 1e-15 && std::fabs(R(2, 2)) < 1e-15) {
        g = std::atan2(R(1, 0), R(0, 0));
        // cos a >= 0 keeps a in [-pi/2, pi/2] also when rounding has put R22
        // just below 0.
        a = std::atan2(R(2, 1), std::sqrt(R(2, 0) * R(2, 0) + R(2, 2) * R(2, 2)));
        b = 0;
    } else {
        b = std::atan2(-R(2, 0), R(2, 2));
        double sb = std::sin(b), cb = std::cos(b);
        a = std::atan2(R(2, 1), (-sb) * R(2, 0) + R(2, 2) * cb);
        g = std::atan2(R(1, 0) * cb + R(1, 2) * sb, R(0, 0) * cb + R(0, 2) * sb);
    }
    return column3(g, a, b);
}

Matrix Matrix::xyz2rot() const {
    double t[3];
    if (!read_angles(*this, t)) return Matrix(0, 0);
    const char order[3] = {2, 1, 0};
    const double angles[3] = {t[2], t[1], t[0]};
    return to_matrix(eulerMatrix(order, angles));
}

Matrix Matrix::zxy2rot() const {
    double t[3];
    if (!read_angles(*this, t)) return Matrix(0, 0);
    const char order[3] = {1, 0, 2};
    const double angles[3] = {t[2], t[1], t[0]};
    return to_matrix(eulerMatrix(order, angles));
}

}  // namespace vexo
