// Sparse solvers on scipy.sparse matrices, and Matrix Market files.
#include <vexo/matrixmarket.h>
#include <vexo/sparsefactor.h>
#include <vexo/sparsematrix.h>

#include <chrono>
#include <cstdint>

#include "common.h"
#include "docstrings.h"

namespace vexo_py {
namespace {

// The right-hand side as an m x 1 column (any 1-D or 2-D array of m values).
vexo::Matrix column(py::handle b, const char* what) {
    // A 1 x m row becomes an m x 1 column by swapping the two sizes; the values lie in the same
    // order either way, so none is moved. A matrix with several rows and several columns is
    // returned unchanged.
    vexo::Matrix B = toMatrix(b, what);
    if (B.n != 1 && B.m == 1) {
        B.m = B.n;
        B.n = 1;
    }
    return B;
}

// The solver's result with its vectors in NumPy form. lsqr fills it by position, so the order of
// the fields matters: one added in the middle would shift every later value. std_errors is a plain
// object because it holds None unless calc_var is set.
struct PyLsqrResult {
    py::array x;
    int istop;
    std::string reason;
    long iterations;
    double anorm, acond, rnorm, arnorm, xnorm;
    py::object std_errors;
    double solver_seconds = 0.0;
};

}  // namespace

void bindSparse(py::module_& m) {
    py::class_<PyLsqrResult>(m, "LsqrResult", "What lsqr found (the library's LsqrResult).")
        .def_readonly("x", &PyLsqrResult::x, "The solution (n,).")
        .def_readonly("istop", &PyLsqrResult::istop,
                      "0 x0 solves it; 1 small residual; 2 small A^T r (least squares); 3 cond(A) > conlim;\n"
                      "4-6 the same at machine precision; 7 the iteration limit; 8 the callback stopped it.\n"
                      "The codes of scipy.sparse.linalg.lsqr for 0-7.")
        .def_readonly("reason", &PyLsqrResult::reason, "istop's text.")
        .def_readonly("iterations", &PyLsqrResult::iterations, "Iterations made (SciPy's itn).")
        .def_readonly("anorm", &PyLsqrResult::anorm, "Frobenius-norm estimate of A.")
        .def_readonly("acond", &PyLsqrResult::acond, "Condition estimate.")
        .def_readonly("rnorm", &PyLsqrResult::rnorm, "||r|| (with damp x stacked; SciPy's r2norm).")
        .def_readonly("arnorm", &PyLsqrResult::arnorm, "||A^T r||.")
        .def_readonly("xnorm", &PyLsqrResult::xnorm, "||x - x0||.")
        .def_readonly("_solver_seconds", &PyLsqrResult::solver_seconds,
                      "Seconds the C++ solver took inside the call (the rest is the binding's), for the\n"
                      "benchmark of the binding's overhead.")
        .def_readonly("std_errors", &PyLsqrResult::std_errors,
                      "Standard errors (n,) when asked for, else None.")
        .def("__repr__", [](PyLsqrResult const& r) {
            return "LsqrResult(istop=" + std::to_string(r.istop) +
                   ", iterations=" + std::to_string(r.iterations) + ", reason='" + r.reason + "')";
        });

    m.def(
        "lsqr",
        [](py::handle A, py::handle b, double atol, double btol, double conlim, long iter_lim, double damp,
           py::object x0, bool calc_var, py::object callback, bool strict) {
            // S must stay in scope through the solve, which reads the matrix through S.get(). A, b
            // and x0 are all converted here, while the GIL is still held.
            SparseIn S = toView(A, "lsqr", strict);
            vexo::Matrix B = column(b, "b");
            vexo::LsqrOptions o;
            o.atol = atol;
            o.btol = btol;
            o.conlim = conlim;
            o.iterationLimit = iter_lim;
            o.damp = damp;
            o.standardErrors = calc_var;
            if (!x0.is_none()) o.x0 = column(x0, "x0");
            if (!callback.is_none()) {
                // The solver runs without the GIL; the callback takes it back.
                // A borrowed handle: the solver may copy the std::function
                // without the GIL, which a py::object's reference count
                // must not see (the caller's argument keeps it alive).
                PyObject* cb = callback.ptr();
                // Only a real Python False makes this return false. None, which a callback without
                // a return statement yields, and the integer 0 both give true.
                o.callback = [cb](vexo::LsqrProgress const& p) {
                    // Declared first and so destroyed last: d and r drop their references while
                    // the GIL is still held.
                    py::gil_scoped_acquire gil;
                    py::dict d;
                    d["iteration"] = p.iteration;
                    d["istop"] = p.istop;
                    d["rnorm"] = p.rNorm;
                    d["arnorm"] = p.atrNorm;
                    d["anorm"] = p.aNorm;
                    d["acond"] = p.aCond;
                    d["xnorm"] = p.xNorm;
                    py::object r = py::handle(cb)(d);
                    return !(py::isinstance<py::bool_>(r) && !r.cast<bool>());
                };
            }
            vexo::LsqrResult r;
            double seconds;
            {
                // The clock starts after the GIL is released and is read before it is taken back,
                // so waiting at either end is not counted. Time spent in the callback is counted,
                // along with its own wait for the GIL.
                py::gil_scoped_release nogil;
                auto const t0 = std::chrono::steady_clock::now();
                r = S.get().lsqr(B, o);
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            }
            // Built after the scope above has closed, since toNumpy and py::none need the GIL. The
            // true asks for a 1-D array, and None stands in for the standard errors until the next
            // line replaces it.
            PyLsqrResult out{toNumpy(r.x, true), r.istop, r.reason,   r.iterations, r.aNorm, r.aCond, r.rNorm,
                             r.atrNorm,          r.xNorm, py::none(), seconds};
            if (calc_var) out.std_errors = toNumpy(r.standardErrors, true);
            return out;
        },
        py::arg("A"), py::arg("b"), py::arg("atol") = 1e-6, py::arg("btol") = 1e-6, py::arg("conlim") = 1e8,
        py::arg("iter_lim") = 0, py::arg("damp") = 0.0, py::arg("x0") = py::none(),
        py::arg("calc_var") = false, py::arg("callback") = py::none(), py::arg("strict") = false, doc::lsqr);

    m.def(
        "cg",
        [](py::handle A, py::handle b, double tol, int iter_lim, bool strict) {
            // Same pattern as lsqr: convert, solve without the GIL, convert back. The work is done
            // by linLeastSq, and the result is a plain tuple of x, the iteration count and rNorm.
            // There is no callback, so the solver never has to take the GIL back.
            SparseIn S = toView(A, "cg", strict);
            vexo::Matrix B = column(b, "b");
            vexo::CgOptions o;
            o.tolerance = tol;
            o.iterationLimit = iter_lim;
            vexo::CgResult r;
            {
                py::gil_scoped_release nogil;
                r = S.get().linLeastSq(B, o);
            }
            return py::make_tuple(toNumpy(r.x, true), r.iterations, r.rNorm);
        },
        py::arg("A"), py::arg("b"), py::arg("tol") = 1e-10, py::arg("iter_lim") = 0,
        py::arg("strict") = false, doc::cg);

    m.def(
        "spsolve",
        [](py::handle A, py::handle b, bool strict) {
            SparseIn S = toView(A, "spsolve", strict);
            vexo::Matrix B = column(b, "b");
            vexo::Matrix x;
            {
                // x is declared outside this scope so that it survives until toNumpy, which needs
                // the GIL again.
                py::gil_scoped_release nogil;
                x = vexo::SparseView::umfsolve(S.get(), B);
            }
            return toNumpy(x, true);
        },
        py::arg("A"), py::arg("b"), py::arg("strict") = false, doc::spsolve);

    m.def(
        "_view_arrays",
        [](py::handle A, bool strict) {
            SparseIn S = toView(A, "_view_arrays", strict);
            auto addr = [](const void* q) { return reinterpret_cast<std::uintptr_t>(q); };
            // The addresses are returned as integers to be compared, not followed: S ends with
            // this call, and nothing here keeps the arrays alive after it.
            return py::make_tuple(addr(S.get().colStart()), addr(S.get().rowIndex()), addr(S.get().values()));
        },
        py::arg("A"), py::arg("strict") = false,
        "The addresses of the (indptr, indices, data) arrays the solvers would read for A: SciPy's own\n"
        "when A is borrowed, a copy's otherwise.  For tests and for checking that a matrix is borrowed.");

    py::class_<vexo::SparseCholesky> chol(
        m, "SparseCholesky",
        "Sparse Cholesky factor of a symmetric positive definite A (CHOLMOD), kept for many solves;\n"
        "the analysis is reused while the pattern stays the same.");
    // The enum has to be registered before the constructors, because pybind11 converts the default
    // value automatic to a Python object at the moment def is called.
    py::enum_<vexo::SparseCholesky::Method>(chol, "Method")
        .value("automatic", vexo::SparseCholesky::Method::automatic)
        .value("simplicial", vexo::SparseCholesky::Method::simplicial)
        .value("supernodal", vexo::SparseCholesky::Method::supernodal);
    // pybind11 tries overloads in the order of registration. This one comes first so that a lone
    // Method value is taken as the method; the next overload accepts any object as A and would
    // catch it. An object made this way has been given no matrix, so compute or compute_normal has
    // to come before solve.
    chol.def(py::init<vexo::SparseCholesky::Method>(),
             py::arg("method") = vexo::SparseCholesky::Method::automatic)
        .def(py::init([](py::handle A, vexo::SparseCholesky::Method method) {
                 SparseArg S = toSparse(A, "SparseCholesky");
                 // S is declared before nogil and therefore destroyed after it, when the GIL is
                 // held again, so any Python reference it has is dropped under the lock. pybind11
                 // takes ownership of the returned pointer.
                 py::gil_scoped_release nogil;
                 return new vexo::SparseCholesky(S.get(), method);
             }),
             py::arg("A"), py::arg("method") = vexo::SparseCholesky::Method::automatic,
             doc::SparseCholesky_init)
        .def(
            "compute",
            [](vexo::SparseCholesky& c, py::handle A) {
                SparseArg S = toSparse(A, "compute");
                py::gil_scoped_release nogil;
                // Works on the existing object, which keeps its method. S and nogil are declared
                // in the same order as in the constructor, for the same reason.
                c.compute(S.get());
            },
            py::arg("A"), doc::SparseCholesky_compute)
        .def(
            "compute_normal",
            [](vexo::SparseCholesky& c, py::handle J, double lam) {
                SparseArg S = toSparse(J, "compute_normal");
                py::gil_scoped_release nogil;
                c.computeNormal(S.get(), lam);
            },
            py::arg("J"), py::arg("lam") = 0.0, doc::SparseCholesky_compute_normal)
        .def(
            "solve",
            [](vexo::SparseCholesky& c, py::handle B) {
                vexo::Matrix b = toMatrix(B, "B");
                // The rank of B decides the rank of the answer: (m,) gives a 1-D array, while (m,
                // 1) and (m, 3) give 2-D ones. B does not go through column, so a block of
                // right-hand sides keeps its shape.
                bool vec = py::array(Array::ensure(B)).ndim() == 1;
                vexo::Matrix x;
                {
                    py::gil_scoped_release nogil;
                    x = c.solve(b);
                }
                return toNumpy(x, vec);
            },
            py::arg("B"), doc::SparseCholesky_solve)
        .def("rcond", &vexo::SparseCholesky::rcond, doc::SparseCholesky_rcond)
        .def_property_readonly("rows", &vexo::SparseCholesky::rows)
        .def_property_readonly("supernodal", &vexo::SparseCholesky::supernodal)
        .def_property_readonly("factor_nonzeros", &vexo::SparseCholesky::factorNonzeros);

    m.def(
        "read_matrix_market",
        [](std::string const& path) {
            vexo::SparseMatrix S = vexo::readMatrixMarketSparse(path);
            // S is not used again, so it is moved and toScipy can take over its storage.
            return toScipy(std::move(S));
        },
        py::arg("path"), doc::read_matrix_market);
    m.def(
        "read_matrix_market_dense",
        [](std::string const& path) { return toNumpy(vexo::readMatrixMarketDense(path)); }, py::arg("path"),
        doc::read_matrix_market_dense);
    m.def(
        "write_matrix_market",
        [](std::string const& path, py::handle A) {
            // SciPy's CSR and CSC matrices are recognised by their indptr attribute, which needs
            // no import of SciPy. An object that fails both tests, such as a NumPy array, goes
            // through toMatrix and is written as dense.
            if (py::hasattr(A, "indptr") || py::isinstance<vexo::SparseMatrix>(A)) {
                SparseArg S = toSparse(A, "write_matrix_market");
                vexo::writeMatrixMarket(path, S.get());
            } else {
                vexo::writeMatrixMarket(path, toMatrix(A, "A"));
            }
        },
        py::arg("path"), py::arg("A"), doc::write_matrix_market);
}

}  // namespace vexo_py
