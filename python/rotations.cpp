// Rotations vectorised over a leading axis: (N,4) quaternions, (N,3,3)
// matrices, (N,3) rotation vectors and Euler triples, (N,6) twists.
#include <cmath>
#include <string>
#include <vector>

#include <vexo/euler.h>
#include <vexo/lie.h>
#include <vexo/quaternion.h>
#include <vexo/se3.h>

#include "common.h"
#include "docstrings.h"

namespace vexo_py {
namespace {

using Shape = std::vector<py::ssize_t>;
using CArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Lists, integer arrays and strided or Fortran-ordered views come back as a new C-ordered float64
// array; one already in that form is passed on without a copy. The loops below depend on this
// layout, since they step through raw pointers. ensure clears the Python error and returns a null
// object on failure, hence the check and the type_error raised here.
CArray contiguous(py::handle a) {
    CArray c = CArray::ensure(a);
    if (!c) throw py::type_error("not convertible to a float64 array");
    return c;
}

// The number of items of a, whose trailing axes must be `item`: -1 when a
// holds one item without the leading axis.
py::ssize_t items(CArray const& a, Shape const& item, const char* what) {
    auto const k = static_cast<py::ssize_t>(item.size());
    // The rank alone tells one item from a batch: for item {3, 3}, shape (3, 3) is single and (5,
    // 3, 3) is a batch of 5. A batch of one, (1, 3, 3), gives 1 and not -1, so its leading axis
    // survives in the result.
    bool single = a.ndim() == k;
    if (!single && a.ndim() != k + 1)
        throw std::invalid_argument(std::string(what) + ": wrong number of dimensions");
    // Axes are matched from the back: with ndim 3 and k 2, d = 0 looks at axis 1, which skips the
    // leading axis.
    for (py::ssize_t d = 0; d < k; d++)
        if (a.shape(a.ndim() - k + d) != item[static_cast<size_t>(d)])
            throw std::invalid_argument(std::string(what) + ": wrong trailing shape");
    return single ? -1 : a.shape(0);
}

// Allocates without filling, so the caller must write every item. n follows the convention of
// items: with item {4}, -1 gives shape (4), 0 gives (0, 4) and 5 gives (5, 4).
py::array_t<double> result(py::ssize_t n, Shape const& item) {
    Shape s;
    if (n >= 0) s.push_back(n);
    s.insert(s.end(), item.begin(), item.end());
    return py::array_t<double>(s);
}

// The product of the axes is also the distance in doubles between neighbouring items, 9 for {3,
// 3}.
py::ssize_t size(Shape const& s) {
    py::ssize_t k = 1;
    for (auto d : s) k *= d;
    return k;
}

// out = f(in) per item, the GIL released over the loop.
template <class F>
py::array map1(py::handle a, Shape const& in, Shape const& out, const char* what, F f) {
    CArray x = contiguous(a);
    py::ssize_t const n = items(x, in, what);
    py::array_t<double> y = result(n, out);
    double const* px = x.data();
    double* py_ = y.mutable_data();
    // A single item, n = -1, still needs one pass; an empty batch, n = 0, makes none and returns
    // an empty array.
    py::ssize_t const si = size(in), so = size(out), count = n < 0 ? 1 : n;
    {
        // f must touch only raw doubles and C++ values, never a Python object, while the GIL is
        // away. The data pointers are fetched beforehand for the same reason. If f throws, the
        // destructor of nogil takes the GIL back before pybind11 sees the exception.
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < count; i++) f(px + i * si, py_ + i * so);
    }
    return std::move(y);
}

// out = f(a, b) per item; either operand may be a single item (broadcast).
template <class F>
py::array map2(py::handle a, Shape const& ia, py::handle b, Shape const& ib, Shape const& out,
               const char* what, F f) {
    CArray x = contiguous(a), z = contiguous(b);
    py::ssize_t const na = items(x, ia, what), nb = items(z, ib, what);
    // Batches of 5 and 5, of 5 and 1, or of 5 and a single item pass; 5 against 3 throws.
    if (na >= 0 && nb >= 0 && na != nb && na != 1 && nb != 1)
        throw std::invalid_argument(std::string(what) + ": the operands hold different numbers of items");
    py::ssize_t const n = na < 0 ? nb : (nb < 0 ? na : std::max(na, nb));
    py::array_t<double> y = result(n, out);
    double const* px = x.data();
    double const* pz = z.data();
    double* py_ = y.mutable_data();
    // A stride of 0 repeats an operand without copying it: with na = 1 and nb = 5, sa is 0 and
    // each pass reads the first item of x again, while z advances by sb.
    py::ssize_t const sa = na > 1 ? size(ia) : 0, sb = nb > 1 ? size(ib) : 0, so = size(out);
    py::ssize_t const count = n < 0 ? 1 : n;
    {
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < count; i++) f(px + i * sa, pz + i * sb, py_ + i * so);
    }
    return std::move(y);
}

// Scalar first: p[0] is the scalar and p[1] to p[3] the vector part, and put writes them back in
// that order. Nothing on this side normalises the four numbers.
vexo::Quaternion q4(double const* p) { return vexo::Quaternion(p[0], vexo::Vec3<double>(p[1], p[2], p[3])); }
void put(vexo::Quaternion const& q, double* o) {
    o[0] = q.s;
    o[1] = q.v.x;
    o[2] = q.v.y;
    o[3] = q.v.z;
}
vexo::Vec3<double> v3(double const* p) { return vexo::Vec3<double>(p[0], p[1], p[2]); }
void put(vexo::Vec3<double> const& v, double* o) {
    o[0] = v.x;
    o[1] = v.y;
    o[2] = v.z;
}
// Copies index for index, as the matching put does, so R.data has to use the same element order as
// the C-ordered array.
vexo::Mat3x3 m3(double const* p) {
    vexo::Mat3x3 R;
    for (int k = 0; k < 9; k++) R.data[k] = p[k];
    return R;
}
void put(vexo::Mat3x3 const& R, double* o) {
    for (int k = 0; k < 9; k++) o[k] = R.data[k];
}
void put(vexo::Mat4x4 const& T, double* o) {
    for (int k = 0; k < 16; k++) o[k] = T.data[k];
}

// Item shapes without the leading axis. The bindings hand them to map1 and map2, which derive the
// input check, the output shape and the strides from them.
Shape const Q{4}, V{3}, M{3, 3}, T{4, 4}, X{6};
double const kDeg = M_PI / 180.0;

// Validated once, before the loop: the library throws for a bad sequence.
std::string checkedSeq(std::string const& seq) {
    // Zero angles serve only to make the library look at seq, and the quaternion is dropped.
    // Without this call an empty batch would accept any sequence, since its loop never reaches the
    // library.
    vexo::eulerToQuaternion(seq.c_str(), vexo::Vec3<double>(0, 0, 0));
    return seq;
}

}  // namespace

// Each binding is a thin lambda that picks the item shapes, passes its own Python name for the
// error texts and supplies a kernel for one item. map1 and map2 do the checks, the allocation and
// the loop; slerp has a loop of its own because it takes three operands. Which put runs follows
// from the type the library call returns.
void bindRotations(py::module_& m) {
    // Conversions.
    m.def(
        "quat_to_matrix",
        [](py::handle q) {
            return map1(q, Q, M, "quat_to_matrix", [](double const* i, double* o) {
                vexo::Mat3x3 R;
                q4(i).getMatrix(R);
                put(R, o);
            });
        },
        py::arg("q"), doc::quat_to_matrix);
    m.def(
        "quat_from_matrix",
        [](py::handle R) {
            return map1(R, M, Q, "quat_from_matrix",
                        [](double const* i, double* o) { put(vexo::Quaternion::fromMatrix(m3(i)), o); });
        },
        py::arg("R"), doc::quat_from_matrix);
    m.def(
        "quat_to_rotvec",
        [](py::handle q) {
            return map1(q, Q, V, "quat_to_rotvec", [](double const* i, double* o) { put(q4(i).log(), o); });
        },
        py::arg("q"), doc::quat_to_rotvec);
    m.def(
        "quat_from_rotvec",
        [](py::handle r) {
            return map1(r, V, Q, "quat_from_rotvec",
                        [](double const* i, double* o) { put(vexo::Quaternion::exp(v3(i)), o); });
        },
        py::arg("r"), doc::quat_from_rotvec);
    m.def(
        "matrix_from_rotvec",
        [](py::handle r) {
            // The same so3Exp kernel as in so3_exp, so a change to one belongs in the other too.
            return map1(r, V, M, "matrix_from_rotvec",
                        [](double const* i, double* o) { put(vexo::so3Exp(v3(i)), o); });
        },
        py::arg("r"), doc::matrix_from_rotvec);
    m.def(
        "matrix_to_rotvec",
        [](py::handle R) {
            return map1(R, M, V, "matrix_to_rotvec",
                        [](double const* i, double* o) { put(vexo::so3Log(m3(i)), o); });
        },
        py::arg("R"), doc::matrix_to_rotvec);

    // Euler angles in SciPy's sequences: "xyz" extrinsic, "XYZ" intrinsic.
    m.def(
        "quat_from_euler",
        [](std::string const& seq, py::handle angles, bool degrees) {
            // The kernel captures s by reference, which holds because map1 finishes before this
            // lambda returns. Checking first also means that a bad sequence is reported ahead of a
            // bad shape.
            std::string s = checkedSeq(seq);
            // Degrees become radians on the way in: 90 * kDeg is about 1.5708. Otherwise k is 1
            // and the angles pass unchanged.
            double k = degrees ? kDeg : 1.0;
            return map1(angles, V, Q, "quat_from_euler", [&s, k](double const* i, double* o) {
                put(vexo::eulerToQuaternion(s.c_str(), vexo::Vec3<double>(i[0] * k, i[1] * k, i[2] * k)), o);
            });
        },
        py::arg("seq"), py::arg("angles"), py::arg("degrees") = false, doc::quat_from_euler);
    m.def(
        "quat_to_euler",
        [](py::handle q, std::string const& seq, bool degrees) {
            std::string s = checkedSeq(seq);
            // Here the library's output is scaled, so the factor is the inverse one: pi / 2
            // becomes 90.
            double k = degrees ? 1.0 / kDeg : 1.0;
            return map1(q, Q, V, "quat_to_euler", [&s, k](double const* i, double* o) {
                vexo::Vec3<double> a = vexo::eulerFromQuaternion(q4(i), s.c_str());
                o[0] = a.x * k;
                o[1] = a.y * k;
                o[2] = a.z * k;
            });
        },
        py::arg("q"), py::arg("seq"), py::arg("degrees") = false, doc::quat_to_euler);
    m.def(
        "matrix_from_euler",
        [](std::string const& seq, py::handle angles, bool degrees) {
            std::string s = checkedSeq(seq);
            double k = degrees ? kDeg : 1.0;
            return map1(angles, V, M, "matrix_from_euler", [&s, k](double const* i, double* o) {
                put(vexo::eulerToMatrix(s.c_str(), vexo::Vec3<double>(i[0] * k, i[1] * k, i[2] * k)), o);
            });
        },
        py::arg("seq"), py::arg("angles"), py::arg("degrees") = false, doc::matrix_from_euler);
    m.def(
        "matrix_to_euler",
        [](py::handle R, std::string const& seq, bool degrees) {
            std::string s = checkedSeq(seq);
            double k = degrees ? 1.0 / kDeg : 1.0;
            return map1(R, M, V, "matrix_to_euler", [&s, k](double const* i, double* o) {
                vexo::Vec3<double> a = vexo::eulerFromMatrix(m3(i), s.c_str());
                o[0] = a.x * k;
                o[1] = a.y * k;
                o[2] = a.z * k;
            });
        },
        py::arg("R"), py::arg("seq"), py::arg("degrees") = false, doc::matrix_to_euler);

    // SciPy's scalar-last order.
    m.def(
        "quat_from_scipy",
        [](py::handle q) {
            // Shifts the scalar from the end to the front: (0, 0, 0, 1) becomes (1, 0, 0, 0).
            // Reading i while writing o is fine because o points into a newly allocated array.
            return map1(q, Q, Q, "quat_from_scipy", [](double const* i, double* o) {
                o[0] = i[3];
                o[1] = i[0];
                o[2] = i[1];
                o[3] = i[2];
            });
        },
        py::arg("q"), "Scalar-first quaternions (w, x, y, z) of SciPy's scalar-last (x, y, z, w) ones.");
    m.def(
        "quat_to_scipy",
        [](py::handle q) {
            // The inverse shuffle of quat_from_scipy; applying both gives back the same numbers.
            return map1(q, Q, Q, "quat_to_scipy", [](double const* i, double* o) {
                o[0] = i[1];
                o[1] = i[2];
                o[2] = i[3];
                o[3] = i[0];
            });
        },
        py::arg("q"), "SciPy's scalar-last quaternions (x, y, z, w) of scalar-first ones.");

    // Composition, action, interpolation.
    m.def(
        "quat_multiply",
        [](py::handle a, py::handle b) {
            // The order counts, since quaternion products do not commute: a is the left factor.
            return map2(a, Q, b, Q, Q, "quat_multiply",
                        [](double const* x, double const* y, double* o) { put(q4(x) * q4(y), o); });
        },
        py::arg("a"), py::arg("b"), doc::quat_multiply);
    m.def(
        "quat_apply",
        [](py::handle q, py::handle p) {
            return map2(q, Q, p, V, V, "quat_apply",
                        [](double const* x, double const* y, double* o) { put(q4(x).rotate(v3(y)), o); });
        },
        py::arg("q"), py::arg("p"), doc::quat_apply);
    m.def(
        "slerp",
        [](py::handle q0, py::handle q1, py::handle t) {
            CArray a = contiguous(q0), b = contiguous(q1), tt = contiguous(t);
            py::ssize_t const na = items(a, Q, "slerp"), nb = items(b, Q, "slerp");
            if (tt.ndim() > 1) throw std::invalid_argument("slerp: t must be a scalar or 1-D");
            py::ssize_t const nt = tt.ndim() == 0 ? -1 : tt.shape(0);
            py::ssize_t n = -1;
            // Counts of -1 and 1 broadcast and are passed over; the first other count fixes n and
            // later ones must equal it. Counts of 1, 10 and -1 give n = 10, while 5, 1 and 10
            // throw.
            for (py::ssize_t k : {na, nb, nt}) {
                if (k < 0 || k == 1) continue;
                if (n >= 0 && n != k)
                    throw std::invalid_argument("slerp: q0, q1 and t hold different numbers");
                n = k;
            }
            // n is still -1 here only if all three operands are single or of length 1. One leading
            // axis among them is enough for a (1, 4) result; with none the result is a plain (4).
            if (n < 0 && (na == 1 || nb == 1 || nt == 1)) n = 1;
            py::array_t<double> y = result(n, Q);
            double const *pa = a.data(), *pb = b.data(), *pt = tt.data();
            // Strides in doubles, 4 for a quaternion and 1 for t; 0 makes the loop reuse the one
            // value given.
            py::ssize_t const sa = na > 1 ? 4 : 0, sb = nb > 1 ? 4 : 0, st = nt > 1 ? 1 : 0;
            double* o = y.mutable_data();
            py::ssize_t const count = n < 0 ? 1 : n;
            {
                py::gil_scoped_release nogil;
                for (py::ssize_t i = 0; i < count; i++)
                    put(vexo::Quaternion::slerp(q4(pa + i * sa), q4(pb + i * sb), pt[i * st]), o + 4 * i);
            }
            return y;
        },
        py::arg("q0"), py::arg("q1"), py::arg("t"), doc::slerp);
    // Lie maps.
    m.def(
        "so3_exp",
        [](py::handle r) {
            return map1(r, V, M, "so3_exp", [](double const* i, double* o) { put(vexo::so3Exp(v3(i)), o); });
        },
        py::arg("r"), doc::so3_exp);
    m.def(
        "so3_log",
        [](py::handle R) {
            return map1(R, M, V, "so3_log", [](double const* i, double* o) { put(vexo::so3Log(m3(i)), o); });
        },
        py::arg("R"), doc::so3_log);
    m.def(
        "so3_left_jacobian",
        [](py::handle r) {
            return map1(r, V, M, "so3_left_jacobian",
                        [](double const* i, double* o) { put(vexo::so3LeftJacobian(v3(i)), o); });
        },
        py::arg("r"), doc::so3_left_jacobian);
    m.def(
        "so3_left_jacobian_inv",
        [](py::handle r) {
            return map1(r, V, M, "so3_left_jacobian_inv",
                        [](double const* i, double* o) { put(vexo::so3LeftJacobianInv(v3(i)), o); });
        },
        py::arg("r"), doc::so3_left_jacobian_inv);
    m.def(
        "hat",
        [](py::handle w) {
            return map1(w, V, M, "hat", [](double const* i, double* o) { put(vexo::hat(v3(i)), o); });
        },
        py::arg("w"), doc::hat);
    m.def(
        "vee",
        [](py::handle W) {
            return map1(W, M, V, "vee", [](double const* i, double* o) { put(vexo::vee(m3(i)), o); });
        },
        py::arg("W"), doc::vee);
    m.def(
        "se3_exp",
        [](py::handle xi) {
            return map1(xi, X, T, "se3_exp", [](double const* i, double* o) {
                // The six numbers are two triples at offsets 0 and 3, the layout in which se3_log
                // writes its result.
                put(vexo::se3Exp(vexo::Twist{v3(i), v3(i + 3)}), o);
            });
        },
        py::arg("xi"), doc::se3_exp);
    m.def(
        "se3_log",
        [](py::handle Tm) {
            return map1(Tm, T, X, "se3_log", [](double const* i, double* o) {
                vexo::Mat4x4 A;
                // Fills A in the array's C order, mirroring the put that se3_exp uses, so a pose
                // keeps its layout through both functions.
                for (int k = 0; k < 16; k++) A.data[k] = i[k];
                vexo::Twist t = vexo::se3Log(A);
                // rho takes places 0 to 2 and phi 3 to 5; this order has to stay in step with
                // se3_exp.
                put(t.rho, o);
                put(t.phi, o + 3);
            });
        },
        py::arg("T"), doc::se3_log);
}

}  // namespace vexo_py
