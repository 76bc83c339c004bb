// The small types (Vec2, Vec3, Vec4 in both precisions, Mat3x3, Mat4x4,
// Quaternion), every rotation conversion, the cubic roots and the
// tridiagonal solve, on values that break numerical code: only documented
// exceptions escape and every call returns.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <vexo/lie.h>
#include <vexo/mat.h>
#include <vexo/matrix.h>
#include <vexo/quaternion.h>
#include <vexo/solvers.h>
#include <vexo/vec.h>

#include "fuzz_input.h"

using namespace vexo;
using namespace vexo_fuzz;

namespace {

// Each component is read as a double and narrowed to T, so in float a value such as 1e-300 arrives
// as zero.
template <typename T>
Vec3<T> vec3(Input& in) {
    return Vec3<T>(T(in.value()), T(in.value()), T(in.value()));
}
template <typename T>
Vec4<T> vec4(Input& in) {
    return Vec4<T>(T(in.value()), T(in.value()), T(in.value()), T(in.value()));
}

// Not normalised: the conversions below meet quaternions of any length, zero and NaN included.
Quaternion quat(Input& in) { return Quaternion(in.value(), vec3<double>(in)); }

Mat3x3 mat3(Input& in) {
    Mat3x3 r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r(i, j) = in.value();
    return r;
}

Mat4x4 mat4(Input& in) {
    Mat4x4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) r(i, j) = in.value();
    return r;
}

template <typename T>
void vec2_ops(Input& in) {
    Vec2<T> a(T(in.value()), T(in.value())), b(T(in.value()), T(in.value()));
    double s = in.value();
    // The volatile store keeps the compiler from dropping dot() and len() as unused work.
    volatile double sink = a.dot(b) + a.len();
    (void)sink;
    // s may be zero, infinite or NaN and no result is checked: the arithmetic only has to return.
    Vec2<T> c = a * s + b / s - a.max(b) + a.min(b);
    c *= s;
    c /= s;
    c += a;
    c -= b;
    c.normalize();
    (void)(c == a);
    (void)c[in.range(0, 1)];
    (void)-c;
}

template <typename T>
void vec3_ops(Input& in) {
    Vec3<T> a = vec3<T>(in), b = vec3<T>(in);
    double s = in.value();
    Vec3<T> c = (a * b) + (a ^ b) - a.cross(b) * s + a.min(b) - a.max(b);
    c *= s;
    c /= s;
    c += a;
    c -= b;
    c.normalize();
    volatile double sink = c.dot(a) + c.len();
    (void)sink;
    // Uses the conversion of Vec3 to std::string. Only the brackets are checked, as the components
    // between them may be NaN or infinite.
    std::string text = c;
    check(!text.empty() && text.front() == '[' && text.back() == ']', "Vec3 text form");
    (void)c[in.range(0, 2)];
    Vec3<T> d(c);
    d = -c;
}

template <typename T>
void vec4_ops(Input& in) {
    Vec4<T> a = vec4<T>(in), b = vec4<T>(in);
    double t = in.value();
    // One operation per call, so each meets raw operands rather than the NaN an earlier one may
    // have left.
    switch (in.range(0, 11)) {
        case 0: a.rotx(t); break;
        case 1: a.roty(t); break;
        case 2: a.rotz(t); break;
        case 3: a.rotatex(t); break;
        case 4: a.rotatey(t); break;
        case 5: a.rotatez(t); break;
        case 6: a.dx(t); break;
        case 7: a.dy(t); break;
        case 8: a.dz(t); break;
        case 9: a.normalize(); break;
        case 10: a = a ^ b; break;
        default: a *= b; break;
    }
    volatile double sink = a.len() + double(a[in.range(0, 3)]);
    (void)sink;
    std::ostringstream os;
    a.print(os);
    (void)(a * b);
}

void matrices(Input& in) {
    Mat3x3 A = mat3(in), B = mat3(in);
    Vec3<double> p = vec3<double>(in);
    Mat3x3 C = A * B.transpose();
    (void)(C * p);
    (void)A.inverse();
    (void)Mat3x3::eye();
    std::ostringstream os;
    os << C;
    C.print("C");

    // Three ways to build a Mat4x4; X then combines all three and is the operand of the calls
    // below.
    Mat4x4 T = mat4(in), U(vec3<double>(in), quat(in)), W(p, A);
    Mat4x4 X = T * U + W * in.value();
    X.mult_right(T);
    (void)(X * vec4<double>(in));
    (void)(X * p);
    (void)X.inverse();
    (void)X.eucInv();
    (void)X.transpose();
    (void)X.rotation();
    (void)X.translation();
    X.setRotation(B);
    X.setTranslation(p);
    (void)Mat4x4::angleAxis(vec3<double>(in), in.value());
    X.to_eye();
    os << X;
    X.print("X");
}

bool finite(Vec3<double> const& r) { return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z); }

// The documented ranges (results to rounding: a few dozen eps): exp and
// so3Exp take every finite vector, log every finite nonzero quaternion,
// toEuler every |q| in [2^-450, 2^511].
void maps(Input& in, Quaternion const& q) {
    const double eps = std::numeric_limits<double>::epsilon();
    Vec3<double> r = vec3<double>(in);
    // Non-finite vectors are outside the range of exp and so3Exp, so neither is called on them.
    if (finite(r)) {
        Quaternion e = Quaternion::exp(r);
        check(std::isfinite(e.s) && finite(e.v) && std::fabs(e.len() - 1) <= 16 * eps,
              "exp: not of unit length");
        // For a rotation, R R^T is the identity; 64 eps, about 1.4e-14, leaves room for the
        // rounding of R and of the product.
        Mat3x3 R = so3Exp(r), E = R * R.transpose();
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                check(std::fabs(E(i, j) - (i == j ? 1.0 : 0.0)) <= 64 * eps, "so3Exp: not orthogonal");
        // The result is not compared with r, since the angle wraps: a vector of length 4 comes
        // back with length 2 pi - 4, about 2.28.
        Vec3<double> back = so3Log(R);
        check(finite(back) && back.len() <= 3.141592653589793 * (1 + 4 * eps), "so3Log: not in [0, pi]");
    }
    const double c[4] = {q.s, q.v.x, q.v.y, q.v.z};
    double big = 0;
    bool fin = true;
    for (double x : c) {
        // Finiteness is tracked separately because std::max(big, NaN) keeps big, which would hide
        // a NaN component.
        fin = fin && std::isfinite(x);
        big = std::max(big, std::fabs(x));
    }
    // Zero and non-finite quaternions are outside the range of log, and the scaling by frexp below
    // needs a finite nonzero big.
    if (!fin || big == 0) return;
    Vec3<double> l = q.log();
    check(finite(l) && l.len() <= 3.141592653589793 * (1 + 4 * eps), "log: not finite or not in [0, pi]");
    // |q| from big to 2 big.
    if (big >= 0x1p-450 && big <= 0x1p510) {
        double a[3];
        const char order[3] = {0, 1, 2};
        q.toEuler(order, a);
        check(std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]), "toEuler: not finite");
        int e;
        // big = f * 2^e with f in [0.5, 1), so multiplying by 2^-e brings the largest component
        // into that range and leaves the direction alone. For big = 3, e is 2 and the copy has
        // 0.75.
        std::frexp(big, &e);
        Quaternion u(std::ldexp(q.s, -e),
                     Vec3<double>(std::ldexp(q.v.x, -e), std::ldexp(q.v.y, -e), std::ldexp(q.v.z, -e)));
        double b[3];
        u.toEuler(order, b);
        // The scaled copy may lose subnormal digits; compare where it did not.
        bool exact = true;
        const double cu[4] = {u.s, u.v.x, u.v.y, u.v.z};
        // Scaling back shows whether digits were lost. With big = 2^500, e is 501, and a component
        // of 2^-600 would become 2^-1101, which underflows to zero and rules the comparison out.
        for (int k = 0; k < 4; k++) exact = exact && std::ldexp(cu[k], e) == c[k];
        // An exact power-of-two scaling changes no significant digits, so the angles must agree to
        // the last bit, signs of zero included.
        if (exact)
            for (int k = 0; k < 3; k++)
                check(std::memcmp(&a[k], &b[k], sizeof a[k]) == 0, "toEuler: depends on |q|");
    }
}

void rotations(Input& in) {
    Quaternion q = quat(in);
    switch (in.range(0, 7)) {
        case 0: q.normalize(); break;
        case 1: q /= in.value(); break;
        case 2: {
            Mat3x3 R;
            q.getMatrix(R);
            Vec3<double> r0, r1, r2;
            q.getMatrixRows(r0, r1, r2);
            q = Quaternion::fromMatrixRows(r0, r1, r2);
            break;
        }
        case 3: {
            Vec3<double> r = vec3<double>(in);
            (void)Quaternion::rod_dx(r);
            (void)Quaternion::rod_dy(r);
            (void)Quaternion::rod_dz(r);
            break;
        }
        case 4: {
            // Every permutation, and orders that are none, which must throw.
            char order[3] = {(char)in.range(0, 3), (char)in.range(0, 3), (char)in.range(0, 3)};
            // The value 3 and repeats make invalid orders: {2, 0, 1} is a permutation, {0, 0, 1}
            // and {0, 1, 3} are not.
            const bool perm = order[0] < 3 && order[1] < 3 && order[2] < 3 && order[0] != order[1] &&
                              order[1] != order[2] && order[0] != order[2];
            // The 7s are markers: a refused order must leave all three in place.
            double angles[3] = {7, 7, 7};
            try {
                q.toEuler(order, angles);
                check(perm, "toEuler: order that is no permutation accepted");
            } catch (std::invalid_argument const&) {
                check(!perm, "toEuler: permutation refused");
                check(angles[0] == 7 && angles[1] == 7 && angles[2] == 7, "toEuler: wrote on refusal");
            }
            break;
        }
        case 5: {
            Matrix r(3, 1);
            for (int k = 0; k < 3; k++) r[k] = in.value();
            Matrix R = r.rod2matrix();
            check(R.m == 3 && R.n == 3, "rod2matrix shape");
            Matrix back = R.matrix2rod();
            check(back.m == 3 && back.n == 1, "matrix2rod shape");
            Matrix a = R.rot2xyz(), b = R.rot2zxy();
            check(a.m == 3 && a.n == 1 && b.m == 3 && b.n == 1, "rot2xyz/rot2zxy shape");
            break;
        }
        case 6: maps(in, q); break;
        default: {
            int m = in.range(0, 4), n = in.range(0, 4);
            Matrix M(m, n);
            for (int k = 0; k < m * n; k++) M[k] = in.value();
            Matrix r = M.matrix2rod();
            // Only exactly 3 x 3 is converted; every other shape, 4 x 4 included, must give 0 x 0.
            if (m == 3 && n == 3)
                check(r.m == 3 && r.n == 1, "matrix2rod shape");
            else
                check(r.m == 0 && r.n == 0, "matrix2rod of a non-3x3 is 0x0");
            Matrix e = M.rot2xyz();
            if (!(m == 3 && n == 3)) check(e.m == 0 && e.n == 0, "rot2xyz of a non-3x3 is 0x0");
            // rot2zxy is called only when a leading 3 x 3 block exists, so it is tried on 4 x 3
            // but not on 2 x 4.
            if (m >= 3 && n >= 3) check(M.rot2zxy().m == 3, "rot2zxy shape");
            break;
        }
    }
    // Printing after the switch covers q as normalised, divided or rebuilt by the cases above.
    std::ostringstream os;
    os << q;
}

void solvers(Input& in) {
    if (in.flag()) {
        // Distinct markers, so that on a count of 0 a write to r1, r2 or r3 shows, even a swap.
        double r1 = 11, r2 = 12, r3 = 13;
        int k = cubic_roots(in.value(), in.value(), in.value(), in.value(), r1, r2, r3);
        check(k == 0 || k == 1 || k == 3, "cubic_roots count");
        if (k == 0) check(r1 == 11 && r2 == 12 && r3 == 13, "cubic_roots wrote on failure");
        return;
    }
    // b may be longer than the system but not shorter: for n = 3, bn = 5 must be solved as 3 x 1
    // and bn = 2 must throw. With n = 0 every b is long enough.
    int n = in.range(0, 6), bn = in.flag() ? n : in.range(0, 6);
    std::vector<Vec3<double> > A;
    for (int i = 0; i < n; i++) A.push_back(vec3<double>(in));
    Matrix b(bn, 1);
    for (int k = 0; k < bn; k++) b[k] = in.value();
    try {
        Matrix x = triDiagSolve(A, b);
        check(bn >= n, "triDiagSolve: short b accepted");
        check(x.m == n && x.n == 1, "triDiagSolve shape");
    } catch (std::invalid_argument const&) {
        check(bn < n, "triDiagSolve: b long enough refused");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return quiet_start(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // No operand survives a step; each operation draws its own from the input. Exceptions other
    // than the std::invalid_argument caught in the helpers leave this function and end the run.
    each_step(in, [&] {
        // Ten outcomes for nine branches: 8 and 9 both go to solvers, which splits again between
        // cubic roots and the tridiagonal solve.
        switch (in.range(0, 9)) {
            case 0: vec2_ops<float>(in); break;
            case 1: vec2_ops<double>(in); break;
            case 2: vec3_ops<float>(in); break;
            case 3: vec3_ops<double>(in); break;
            case 4: vec4_ops<float>(in); break;
            case 5: vec4_ops<double>(in); break;
            case 6: matrices(in); break;
            case 7: rotations(in); break;
            default: solvers(in); break;
        }
    });
    return 0;
}
