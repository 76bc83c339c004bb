// Euler angles in the 24 axis-letter conventions, through the quaternion.
#include <vexo/euler.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace vexo {

namespace {

const double kPi = 3.141592653589793;
const double kHalfPi = 1.5707963267948966;

double wrap_angle(double a) {
    if (a > kPi) return a - 2 * kPi;
    if (a < -kPi) return a + 2 * kPi;
    return a;
}

// A sequence as three axis indices in extrinsic order (an intrinsic one is
// the extrinsic one read backwards, its angles reversed), or
// std::invalid_argument.
struct Sequence {
    int axis[3];
    bool intrinsic;
};

Sequence parse(char const* seq, const char* who) {
    Sequence s{{0, 0, 0}, false};
    bool ok = seq != nullptr;
    int lower = 0, upper = 0;
    for (int n = 0; ok && n < 3; n++) {
        char c = seq[n];
        if (c >= 'x' && c <= 'z') {
            s.axis[n] = c - 'x';
            lower++;
        } else if (c >= 'X' && c <= 'Z') {
            s.axis[n] = c - 'X';
            upper++;
        } else {
            ok = false;
        }
    }
    ok = ok && seq[3] == '\0' && (lower == 3 || upper == 3) && s.axis[0] != s.axis[1] &&
         s.axis[1] != s.axis[2];
    if (!ok)
        throw std::invalid_argument(std::string(who) +
                                    ": sequence must be three of x, y, z (extrinsic) or X, Y, Z "
                                    "(intrinsic) with no two neighbours equal, got \"" +
                                    (seq ? std::string(seq) : std::string("(null)")) + "\"");
    s.intrinsic = upper == 3;
    if (s.intrinsic) {
        int t = s.axis[0];
        s.axis[0] = s.axis[2];
        s.axis[2] = t;
    }
    return s;
}

// The angles (a, b, c) of R = R_k(c) R_j(b) R_i(a) for the extrinsic axes
// i, j, k.  zeroFirst puts the turn of a lock into c instead of a.
//
// Proper orders (i = k), m the third axis, e = +1 when (i, j, m) is cyclic:
// q = (cB cos S, cB sin S, sB cos D, e sB sin D) in the components (w, i,
// j, m), with B = b/2, S = (c + a)/2, D = (c - a)/2.  Tait-Bryan orders as
// Quaternion::toEuler: the odd ones mirrored to the cyclic one, and
// (w - y, x + z) = M (cos S, sin S), (w + y, z - x) = P (cos D', sin D'),
// D' = (c - a)/2, b = 2 atan2(P, M) - pi/2.  Each half-angle comes from its
// own pair, so an outer angle poorly defined beside lock costs the rebuilt
// rotation nothing.
void extrinsic_angles(Quaternion const& q, int const* axis, bool zeroFirst, double* out) {
    int i = axis[0], j = axis[1], k = axis[2];
    const double v[3] = {q.v.x, q.v.y, q.v.z};
    double a, b, c;
    if (i == k) {
        int m = 3 - i - j;
        double e = (i + 1) % 3 == j ? 1.0 : -1.0;
        double w = q.s, x = v[i], y = v[j], z = e * v[m];
        double M = std::sqrt(w * w + x * x), P = std::sqrt(y * y + z * z);
        double S = std::atan2(x, w), D = std::atan2(z, y);
        if (P <= 1e-15 * M) {
            b = 0;
            a = zeroFirst ? 0 : wrap_angle(2 * S);
            c = zeroFirst ? wrap_angle(2 * S) : 0;
        } else if (M <= 1e-15 * P) {
            b = kPi;
            a = zeroFirst ? 0 : wrap_angle(-2 * D);
            c = zeroFirst ? wrap_angle(2 * D) : 0;
        } else {
            a = wrap_angle(S - D);
            b = 2 * std::atan2(P, M);
            c = wrap_angle(S + D);
        }
    } else {
        double e = (k + 1) % 3 == j ? -1.0 : 1.0;
        double w = q.s, x = e * v[i], y = e * v[j], z = e * v[k];
        double mc = w - y, ms = x + z, pc = w + y, ps = z - x;
        double M = std::sqrt(mc * mc + ms * ms), P = std::sqrt(pc * pc + ps * ps);
        if (M <= 1e-15 * P) {
            double d = std::atan2(ps, pc);
            a = zeroFirst ? 0 : wrap_angle(-2 * d);
            b = kHalfPi;
            c = zeroFirst ? wrap_angle(2 * d) : 0;
        } else if (P <= 1e-15 * M) {
            double s = std::atan2(ms, mc);
            a = zeroFirst ? 0 : wrap_angle(2 * s);
            b = -kHalfPi;
            c = zeroFirst ? wrap_angle(2 * s) : 0;
        } else {
            double hs = std::atan2(ms, mc), hd = std::atan2(ps, pc);
            a = wrap_angle(hs - hd);
            b = 2 * std::atan2(P, M) - kHalfPi;
            c = wrap_angle(hs + hd);
        }
        a *= e;
        b *= e;
        c *= e;
    }
    out[0] = a;
    out[1] = b;
    out[2] = c;
}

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

// The extrinsic angles in the order of the extrinsic axes.
void extrinsic_order(Sequence const& s, Vec3<double> const& angles, double* t) {
    for (int n = 0; n < 3; n++) t[n] = angles.data[s.intrinsic ? 2 - n : n];
}

}  // namespace

Vec3<double> eulerFromQuaternion(Quaternion const& q, char const* seq) {
    Sequence s = parse(seq, "eulerFromQuaternion");
    double t[3];
    // SciPy's lock rule zeroes the third angle of the sequence as written:
    // for an intrinsic one, that is the first extrinsic angle.
    extrinsic_angles(q, s.axis, s.intrinsic, t);
    if (s.intrinsic) return Vec3<double>(t[2], t[1], t[0]);
    return Vec3<double>(t[0], t[1], t[2]);
}

namespace {

// The quaternion of R times 4 times its largest component (Shepperd's rule,
// as so3Log picks it): no square root and no division, so every component
// keeps an absolute error of a few eps also near a half turn, where
// fromMatrixRows's trace case divides by a small w.  The decomposition does
// not depend on the length.
Quaternion scaled_quaternion(Mat3x3 const& R) {
    const double* m = R.data;
    double tr = (m[0] + m[4]) + m[8];
    if (tr >= m[0] && tr >= m[4] && tr >= m[8])
        return Quaternion(1.0 + tr, Vec3<double>(m[7] - m[5], m[2] - m[6], m[3] - m[1]));
    if (m[0] >= m[4] && m[0] >= m[8])
        return Quaternion(m[7] - m[5], Vec3<double>((1.0 + m[0]) - (m[4] + m[8]), m[1] + m[3], m[2] + m[6]));
    if (m[4] >= m[8])
        return Quaternion(m[2] - m[6], Vec3<double>(m[1] + m[3], (1.0 + m[4]) - (m[0] + m[8]), m[5] + m[7]));
    return Quaternion(m[3] - m[1], Vec3<double>(m[2] + m[6], m[5] + m[7], (1.0 + m[8]) - (m[0] + m[4])));
}

}  // namespace

Vec3<double> eulerFromMatrix(Mat3x3 const& R, char const* seq) {
    parse(seq, "eulerFromMatrix");
    return eulerFromQuaternion(scaled_quaternion(R), seq);
}

Quaternion eulerToQuaternion(char const* seq, Vec3<double> const& angles) {
    Sequence s = parse(seq, "eulerToQuaternion");
    double t[3];
    extrinsic_order(s, angles, t);
    return axis_quaternion(s.axis[2], t[2]) * axis_quaternion(s.axis[1], t[1]) *
           axis_quaternion(s.axis[0], t[0]);
}

Mat3x3 eulerToMatrix(char const* seq, Vec3<double> const& angles) {
    Sequence s = parse(seq, "eulerToMatrix");
    double t[3];
    extrinsic_order(s, angles, t);
    return axis_matrix(s.axis[2], t[2]) * axis_matrix(s.axis[1], t[1]) * axis_matrix(s.axis[0], t[0]);
}

}  // namespace vexo
