// Dense factorisations and least squares on NumPy arrays (copied once into
// the library's row-major storage; results share its blocks).
#include <vexo/factor.h>
#include <vexo/matrix.h>

#include "common.h"
#include "docstrings.h"

namespace vexo_py {
namespace {

// Exposes dense solves, least squares and decompositions to Python, as one-shot functions and as
// factor classes that keep their factors between solves. Each call converts its arguments through
// toMatrix while it holds the GIL, and the numerical work then runs on those copies, in nearly
// every binding with the GIL released. Arrays go back through toNumpy, which builds Python objects
// and so needs the GIL again. bindDense registers it all and instantiates bindFactor once per
// factor class.
template <class F>
void bindFactor(py::module_& m, const char* name, const char* doc) {
    // F must offer a default constructor, one from a Matrix, compute, a const solve, rcond and
    // rows; a class lacking one of them fails to compile here.
    py::class_<F>(m, name, doc)
        .def(py::init<>())
        .def(py::init([](py::handle A) {
                 vexo::Matrix M = toMatrix(A, "A");
                 // Declared after M, so it is destroyed first: the GIL is held again before M goes
                 // and before pybind11 takes the new object or translates an exception.
                 py::gil_scoped_release nogil;
                 return new F(M);
             }),
             py::arg("A"))
        .def(
            "compute",
            [](F& f, py::handle A) {
                vexo::Matrix M = toMatrix(A, "A");
                py::gil_scoped_release nogil;
                f.compute(M);
            },
            py::arg("A"), "Factors A (replacing the previous factors).")
        .def(
            "solve",
            [](F const& f, py::handle B) {
                vexo::Matrix b = toMatrix(B, "B");
                // The dimension is asked of B itself because b has lost it: shapes (3,) and (3, 1)
                // both become a 3 x 1 Matrix, yet the first must give a 1-D result and the second
                // a 2-D one.
                bool vec = py::array(Array::ensure(B)).ndim() == 1;
                // Declared outside the block so that it outlives the release; toNumpy may run only
                // once the GIL is back.
                vexo::Matrix x;
                {
                    py::gil_scoped_release nogil;
                    x = f.solve(b);
                }
                return toNumpy(x, vec);
            },
            py::arg("B"), "X solving A X = B (the least-squares X for DenseQR); B 1-D or 2-D.")
        .def("rcond", &F::rcond, "Reciprocal condition estimate in the 1-norm (0 for a singular A).")
        .def_property_readonly("rows", &F::rows);
}

// Needs the GIL, since the conversion may create a new array; call it outside any release block.
bool isVector(py::handle b) { return py::array(Array::ensure(b)).ndim() == 1; }

}  // namespace

void bindDense(py::module_& m) {
    m.def(
        "solve",
        [](py::handle A, py::handle b) {
            vexo::Matrix a = toMatrix(A, "A"), B = toMatrix(b, "b");
            vexo::Matrix x;
            {
                py::gil_scoped_release nogil;
                x = a.solve(B);
            }
            return toNumpy(x, isVector(b));
        },
        py::arg("A"), py::arg("b"), doc::solve);
    m.def(
        "lstsq",
        [](py::handle A, py::handle b) {
            vexo::Matrix a = toMatrix(A, "A"), B = toMatrix(b, "b");
            vexo::Matrix x;
            {
                py::gil_scoped_release nogil;
                x = vexo::Matrix::linLeastSq(a, B);
            }
            // The result is 1-D even when b came as an n x 1 array, unlike in solve.
            return toNumpy(x, true);
        },
        py::arg("A"), py::arg("b"), doc::lstsq);
    m.def(
        "lstsq_constrained",
        [](py::handle A, py::handle b, py::handle C, py::handle d) {
            // a, B, c and D hold Python's A, b, C and d; the case is switched to keep clear of the
            // parameter names.
            vexo::Matrix a = toMatrix(A, "A"), B = toMatrix(b, "b"), c = toMatrix(C, "C"),
                         D = toMatrix(d, "d");
            vexo::Matrix x;
            {
                py::gil_scoped_release nogil;
                x = vexo::Matrix::linLeastSq(a, B, c, D);
            }
            return toNumpy(x, true);
        },
        py::arg("A"), py::arg("b"), py::arg("C"), py::arg("d"), doc::lstsq_constrained);
    m.def(
        "svd",
        [](py::handle A) {
            vexo::Matrix a = toMatrix(A, "A"), U, S, V;
            {
                py::gil_scoped_release nogil;
                a.svd(U, S, V);
            }
            // S goes out as a 1-D array, and V as svd() filled it, with no transpose here.
            return py::make_tuple(toNumpy(U), toNumpy(S, true), toNumpy(V));
        },
        py::arg("A"), doc::svd);
    m.def(
        "eigh",
        [](py::handle A) {
            vexo::Matrix a = toMatrix(A, "A"), V, E;
            {
                py::gil_scoped_release nogil;
                a.eigSym(V, E, 0);
            }
            // eigSym fills V before E, but Python receives the eigenvalues first.
            return py::make_tuple(toNumpy(E, true), toNumpy(V));
        },
        py::arg("A"), doc::eigh);
    m.def(
        "qr",
        [](py::handle A) {
            vexo::Matrix a = toMatrix(A, "A"), Q, R;
            int ok;
            {
                py::gil_scoped_release nogil;
                ok = a.qr(Q, R);
            }
            // A zero return from qr() raises nothing: the caller gets two 0 x 0 arrays, so
            // unpacking into Q and R still works and an empty Q marks the failure.
            if (!ok) return py::make_tuple(toNumpy(vexo::Matrix(0, 0)), toNumpy(vexo::Matrix(0, 0)));
            return py::make_tuple(toNumpy(Q), toNumpy(R));
        },
        py::arg("A"), doc::qr);
    m.def(
        "det",
        [](py::handle A) {
            vexo::Matrix a = toMatrix(A, "A");
            // No inner block is needed: the lambda makes no Python object, and the GIL is back
            // before pybind11 converts the returned value.
            py::gil_scoped_release nogil;
            return a.det();
        },
        py::arg("A"), doc::det);
    m.def(
        "inv",
        [](py::handle A) {
            vexo::Matrix a = toMatrix(A, "A"), x;
            {
                py::gil_scoped_release nogil;
                x = a.inverse();
            }
            return toNumpy(x);
        },
        py::arg("A"), doc::inv);
    // The temporary Matrix dies with the call; the handle in the array's capsule keeps its block
    // alive.
    m.def(
        "matrix_roundtrip", [](py::handle A) { return toNumpy(toMatrix(A, "A")); }, py::arg("A"),
        "A copied once into the library's row-major storage and shared back: the conversions'\n"
        "own cost, for tests and benchmarks.");

    bindFactor<vexo::DenseLU>(m, "DenseLU", "LU with partial pivoting of a square A, kept for many solves.");
    bindFactor<vexo::DenseCholesky>(
        m, "DenseCholesky", "Cholesky factor of a symmetric positive definite A (its upper triangle).");
    bindFactor<vexo::DenseLDLT>(m, "DenseLDLT", "Bunch-Kaufman LDL^T of a symmetric A.");
    bindFactor<vexo::DenseQR>(m, "DenseQR", "Householder QR of A (m >= n): least-squares solves.");
}

}  // namespace vexo_py
