// The module `vexo`: conversions, the error mapping, the SparseMatrix class.
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include <vexo/error.h>
#include <vexo/threads.h>

#include "common.h"
#include "docstrings.h"

namespace vexo_py {

// The array has no data of its own: NumPy holds the capsule as its base, so the block lives until
// the last array over it dies. With vector set the m * n values form one dimension, so a 5 x 1
// result has shape (5,); otherwise rows are n * 8 bytes apart.
py::array toNumpy(vexo::Matrix const& M, bool vector) {
    auto* keep = new vexo::Matrix(M);  // a handle of the block, not a copy
    py::capsule owner(keep, [](void* p) { delete static_cast<vexo::Matrix*>(p); });
    auto const m = static_cast<py::ssize_t>(M.m), n = static_cast<py::ssize_t>(M.n);
    auto const d = static_cast<py::ssize_t>(sizeof(double));
    if (vector) return py::array_t<double>({m * n}, {d}, M.data, owner);
    return py::array_t<double>({m, n}, {n * d, d}, M.data, owner);
}

// Copies a into a fresh row-major Matrix, so callers can release the GIL afterwards. A scalar
// becomes 1 x 1 and a 1-D array of length k a k x 1 column; a caller that wants to answer in one
// dimension has to remember that itself.
vexo::Matrix toMatrix(py::handle a, const char* what) {
    auto arr = Array::ensure(a);
    if (!arr) throw py::type_error(std::string(what) + ": not convertible to a float64 array");
    if (arr.ndim() > 2) throw std::invalid_argument(std::string(what) + ": a 1-D or 2-D array is wanted");
    py::ssize_t const rows = arr.ndim() == 0 ? 1 : arr.shape(0);
    py::ssize_t const cols = arr.ndim() == 2 ? arr.shape(1) : 1;
    // Tested before the casts below, since Matrix takes int dimensions.
    if (rows > INT32_MAX || cols > INT32_MAX) throw std::invalid_argument(std::string(what) + ": too large");
    vexo::Matrix M(static_cast<int>(rows), static_cast<int>(cols));
    auto const* base = reinterpret_cast<const char*>(arr.data());
    // Strides are in bytes and may be negative, hence the char pointer: for a[::-1] s0 is -8.
    py::ssize_t const s0 = arr.ndim() >= 1 ? arr.strides(0) : 0, s1 = arr.ndim() == 2 ? arr.strides(1) : 0;
    if (arr.ndim() >= 1 && (arr.flags() & py::array::c_style)) {
        if (rows * cols > 0) std::memcpy(M.data, base, static_cast<size_t>(rows * cols) * sizeof(double));
        return M;
    }
    // Sliced or transposed arrays and the scalar are gathered one by one. In a 2 x 3
    // Fortran-ordered array s0 is 8 and s1 is 16, so entry (1, 2) is read at byte 40 and stored at
    // M.data[5].
    for (py::ssize_t i = 0; i < rows; i++)
        for (py::ssize_t j = 0; j < cols; j++)
            std::memcpy(M.data + i * cols + j, base + i * s0 + j * s1, sizeof(double));
    return M;
}

namespace {

// Expects S.m and S.n to be set already. Entries are copied in their given order even when a
// column is unsorted; sorted only reports it, and toSparse decides whether to sort or to refuse.
template <class Index>
void copyCsc(vexo::SparseMatrix& S, py::array_t<Index> const& indptr, py::array_t<Index> const& indices,
             Array const& data, bool& sorted) {
    auto p = indptr.template unchecked<1>();
    auto r = indices.template unchecked<1>();
    auto v = data.unchecked<1>();
    int const n = S.n, m = S.m;
    if (p.shape(0) != static_cast<py::ssize_t>(n) + 1)
        throw std::invalid_argument("sparse: indptr does not hold columns + 1 values");
    if (p(0) != 0 || p(n) < 0 || static_cast<py::ssize_t>(p(n)) > r.shape(0) ||
        static_cast<py::ssize_t>(p(n)) > v.shape(0))
        throw std::invalid_argument("sparse: indptr does not fit indices and data");
    sorted = true;
    for (int j = 0; j < n; j++) {
        if (p(j + 1) < p(j)) throw std::invalid_argument("sparse: indptr decreases");
        S.col_start[j + 1] = static_cast<int>(p(j + 1));
        for (auto k = p(j); k < p(j + 1); k++) {
            auto const i = r(static_cast<py::ssize_t>(k));
            // Compared in the index's own width, before the cast: an int64 row of 2^32 would
            // narrow to 0 and pass.
            if (i < 0 || i >= m) throw std::out_of_range("sparse: a row index is out of range");
            S.row_index[k] = static_cast<int>(i);
            S.values[k] = v(static_cast<py::ssize_t>(k));
            // Only a drop counts: rows 1, 4, 4 leave sorted true, rows 1, 4, 2 clear it. The k >
            // p(j) test keeps the previous column's last row out of the comparison.
            if (k > p(j) && i < r(static_cast<py::ssize_t>(k - 1))) sorted = false;
        }
    }
    S.col_start[0] = 0;
    S.nnz = S.col_start[n];
}

// Sorts each column's rows (the stable order keeps duplicates in place).
void sortColumns(vexo::SparseMatrix& S) {
    std::vector<std::pair<int, double>> col;
    for (int j = 0; j < S.n; j++) {
        int const b = S.col_start[j], e = S.col_start[j + 1];
        col.clear();
        for (int k = b; k < e; k++) col.emplace_back(S.row_index[k], S.values[k]);
        std::stable_sort(col.begin(), col.end(),
                         [](auto const& x, auto const& y) { return x.first < y.first; });
        for (int k = b; k < e; k++) {
            S.row_index[k] = col[static_cast<size_t>(k - b)].first;
            S.values[k] = col[static_cast<size_t>(k - b)].second;
        }
    }
}

}  // namespace

// The result either borrows or owns. For a vexo.SparseMatrix ptr refers to the matrix inside the
// Python object, which must outlive its use, and strict is not consulted; for SciPy input owned
// holds a converted copy and ptr points to it.
SparseArg toSparse(py::handle a, const char* what, bool strict) {
    SparseArg out;
    if (py::isinstance<vexo::SparseMatrix>(a)) {
        out.ptr = &a.cast<vexo::SparseMatrix const&>();
        return out;
    }
    py::object A = py::reinterpret_borrow<py::object>(a);
    if (!py::hasattr(A, "format") || !py::hasattr(A, "indptr"))
        throw py::type_error(std::string(what) +
                             ": a scipy.sparse CSC matrix or a vexo.SparseMatrix is wanted");
    if (A.attr("format").cast<std::string>() != "csc") {
        if (strict) throw std::invalid_argument(std::string(what) + ": not in CSC format (strict)");
        A = A.attr("tocsc")();
    }
    auto shape = A.attr("shape").cast<std::pair<py::ssize_t, py::ssize_t>>();
    py::array indptr = A.attr("indptr"), indices = A.attr("indices");
    Array data = Array::ensure(A.attr("data"));
    auto const nnz = py::len(indices);
    if (strict && (indptr.dtype().itemsize() != 4 || indices.dtype().itemsize() != 4))
        throw std::invalid_argument(std::string(what) + ": int64 indices (strict)");
    if (shape.first > INT32_MAX || shape.second > INT32_MAX || static_cast<long long>(nnz) > INT32_MAX)
        throw std::invalid_argument(std::string(what) + ": more rows, columns or entries than an int holds");
    out.owned.reset(new vexo::SparseMatrix(static_cast<int>(shape.first), static_cast<int>(shape.second),
                                           static_cast<int>(nnz)));
    bool sorted = true;
    if (indptr.dtype().itemsize() == 8)
        copyCsc<long long>(*out.owned, py::array_t<long long, py::array::forcecast>::ensure(indptr),
                           py::array_t<long long, py::array::forcecast>::ensure(indices), data, sorted);
    else
        copyCsc<int>(*out.owned, py::array_t<int, py::array::forcecast>::ensure(indptr),
                     py::array_t<int, py::array::forcecast>::ensure(indices), data, sorted);
    if (strict && !sorted)
        throw std::invalid_argument(std::string(what) + ": rows not sorted in a column (strict)");
    if (!sorted) sortColumns(*out.owned);
    // Unsorted rows were refused above in strict mode, so the rows are in order when the
    // duplicates are looked for.
    if (strict && out.owned->hasDuplicates())
        throw std::invalid_argument(std::string(what) + ": duplicate entries (strict)");
    out.ptr = out.owned.get();
    return out;
}

namespace {

// The contiguous 1-D array of exactly the dtype T, or None.
template <class T>
py::object borrowable(py::handle a) {
    if (!py::isinstance<py::array>(a)) return py::none();
    auto arr = py::reinterpret_borrow<py::array>(a);
    // The dtype test compares descriptor objects, so another width or byte order does not pass.
    // None instead of an exception lets toView fall back to the copy.
    if (arr.ndim() != 1 || !arr.dtype().is(py::dtype::of<T>()) || !(arr.flags() & py::array::c_style))
        return py::none();
    return std::move(arr);
}

}  // namespace

// Uses the caller's own arrays when they already fit and copies through toSparse otherwise. The
// view holds bare pointers, so keep (Python objects) or owned (the copy) must live as long as it
// does.
SparseIn toView(py::handle a, const char* what, bool strict) {
    SparseIn in;
    if (py::isinstance<vexo::SparseMatrix>(a)) {
        in.view = a.cast<vexo::SparseMatrix const&>().view();
        in.keep = py::reinterpret_borrow<py::object>(a);
        return in;
    }
    if (!py::hasattr(a, "format") || !py::hasattr(a, "indptr"))
        throw py::type_error(std::string(what) +
                             ": a scipy.sparse CSC matrix or a vexo.SparseMatrix is wanted");
    // Read once: another thread may replace the attributes meanwhile.
    py::object fmt = a.attr("format");
    if (fmt.cast<std::string>() == "csc") {
        auto shape = a.attr("shape").cast<std::pair<py::ssize_t, py::ssize_t>>();
        py::object po = borrowable<int32_t>(a.attr("indptr")), io = borrowable<int32_t>(a.attr("indices"));
        py::object xo = borrowable<double>(a.attr("data"));
        // The read of Ap[n] and the casts to int below depend on this test: a start array shorter
        // than n + 1 would be read past its end.
        if (!po.is_none() && !io.is_none() && !xo.is_none() && shape.first <= INT32_MAX &&
            shape.second <= INT32_MAX && py::array(po).shape(0) == shape.second + 1) {
            py::array p(po), i(io), x(xo);
            const int n = static_cast<int>(shape.second);
            const auto* Ap = static_cast<const int*>(p.data());
            if (Ap[n] >= 0 && Ap[n] <= i.shape(0) && Ap[n] <= x.shape(0)) {
                try {
                    in.view.emplace(static_cast<int>(shape.first), n, Ap, static_cast<const int*>(i.data()),
                                    static_cast<const double*>(x.data()));
                    // Holds the very arrays that were read, not the SciPy object, whose attributes
                    // can be replaced while the view is in use.
                    in.keep = py::make_tuple(p, i, x);
                    return in;
                } catch (std::invalid_argument const& e) {
                    // Unsorted or duplicated rows: the copy below sorts them
                    // and keeps the duplicates, or names the fault.
                    if (strict)
                        throw std::invalid_argument(std::string(what) + ": " + e.what() + " (strict)");
                }
            }
        } else if (strict) {
            throw std::invalid_argument(
                std::string(what) +
                ": not int32 indices, n + 1 column starts and contiguous float64 data (strict)");
        }
    }
    // toSparse leaves owned empty only for a vexo.SparseMatrix, which has returned above, so owned
    // is set here.
    SparseArg copy = toSparse(a, what, strict);
    in.owned = std::move(copy.owned);
    in.view = in.owned->view();
    return in;
}

// Swaps the buffers of S into a new heap object, so the cost does not grow with nnz. S keeps the
// one-entry placeholder for its destructor to free. The allocation comes first: if it throws, S is
// unchanged. The caller owns the result.
vexo::SparseMatrix* adopt(vexo::SparseMatrix& S) {
    auto* keep = new vexo::SparseMatrix(S.m, S.n, 1);
    std::swap(keep->m, S.m);
    std::swap(keep->n, S.n);
    std::swap(keep->capacity, S.capacity);
    std::swap(keep->nnz, S.nnz);
    std::swap(keep->values, S.values);
    std::swap(keep->row_index, S.row_index);
    std::swap(keep->col_start, S.col_start);
    return keep;
}

// All three arrays have the same capsule as base, so the matrix is deleted only when the last of
// them goes. Their lengths come from nnz, not capacity, which hides spare room at the end.
py::object toScipy(vexo::SparseMatrix&& S) {
    auto* keep = adopt(S);
    py::capsule owner(keep, [](void* p) { delete static_cast<vexo::SparseMatrix*>(p); });
    auto const nnz = static_cast<py::ssize_t>(keep->nnz);
    py::array_t<double> data({nnz}, {static_cast<py::ssize_t>(sizeof(double))}, keep->values, owner);
    py::array_t<int> indices({nnz}, {static_cast<py::ssize_t>(sizeof(int))}, keep->row_index, owner);
    py::array_t<int> indptr({static_cast<py::ssize_t>(keep->n) + 1}, {static_cast<py::ssize_t>(sizeof(int))},
                            keep->col_start, owner);
    py::object csc = py::module_::import("scipy.sparse").attr("csc_matrix");
    return csc(py::make_tuple(data, indices, indptr), py::arg("shape") = py::make_tuple(keep->m, keep->n),
               py::arg("copy") = false);
}

}  // namespace vexo_py

using namespace vexo_py;

PYBIND11_MODULE(vexo, m) {
    m.doc() =
        "vexo: 3-D geometry, dense and sparse solvers on NumPy and SciPy arrays.\n\n"
        "Quaternions are scalar-first (w, x, y, z) as in the C++ library; quat_from_scipy and\n"
        "quat_to_scipy convert from and to SciPy's scalar-last order.  Dense inputs are copied\n"
        "once into the library's row-major float64 storage; results share the library's block.\n"
        "Errors: ValueError for a bad shape or argument, IndexError for an index out of range,\n"
        "RuntimeError for a failed dependency, MemoryError when memory cannot be had.";

    // The error rule: the caller's shape or argument is not acceptable.
    static py::exception<vexo::precondition_error> precondition(m, "PreconditionError", PyExc_ValueError);
    // An exception that matches no handler leaves through the rethrow, and pybind11 offers it to
    // the next translator. precondition is static because this lambda captures nothing and runs
    // long after the module initialiser has returned.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (vexo::precondition_error const& e) {
            precondition(e.what());
        } catch (vexo::Matrix::size_mismatch const& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const char* s) {
            // SparseMatrix's product throws its specified C string.
            PyErr_SetString(PyExc_ValueError, s);
        }
    });

    m.def("set_threads", &vexo::setNumThreads, py::arg("n"), doc::set_threads);
    m.def("threads", &vexo::numThreads, doc::threads);

    py::class_<vexo::SparseMatrix>(
        m, "SparseMatrix",
        "The library's owning compressed-column matrix (copied once from SciPy).\n\n"
        "Build one with SparseMatrix(csc) to solve many times without the copy.")
        .def(py::init([](py::object A, bool strict) {
                 SparseArg s = toSparse(A, "SparseMatrix", strict);
                 // A converted matrix hands over its buffers without a second copy. Otherwise
                 // s.ptr points into another Python object, so a copy is needed: each object
                 // deletes its own matrix.
                 if (s.owned) return adopt(*s.owned);
                 return new vexo::SparseMatrix(*s.ptr);
             }),
             py::arg("A"), py::arg("strict") = false,
             "Copies a scipy.sparse matrix once: another format is converted to CSC, unsorted rows are\n"
             "sorted per column, duplicates kept (the solvers sum them), int64 indices narrowed.  With\n"
             "strict=True each of these raises ValueError instead.")
        .def_property_readonly("shape", [](vexo::SparseMatrix const& S) { return py::make_tuple(S.m, S.n); })
        .def_property_readonly("nnz", [](vexo::SparseMatrix const& S) { return S.nnz; })
        .def(
            "to_scipy", [](vexo::SparseMatrix const& S) { return toScipy(vexo::SparseMatrix(S)); },
            "A scipy.sparse.csc_matrix copy.")
        .def(
            "__matmul__",
            [](vexo::SparseMatrix const& S, vexo::SparseMatrix const& B) { return toScipy(S * B); },
            py::is_operator(),
            "The sparse product, a scipy.sparse.csc_matrix (ValueError on unequal inner sizes).")
        .def(
            "__matmul__",
            [](vexo::SparseMatrix const& S, py::handle B) {
                // A py::handle accepts any object, so this overload must stay after the
                // SparseMatrix one, or it would take sparse operands too.
                vexo::Matrix b = toMatrix(B, "B");
                bool vec = py::array(Array::ensure(B)).ndim() == 1;
                vexo::Matrix c;
                {
                    // Only C++ data is used in this scope. The GIL is back when it ends, also when
                    // the product throws, before the error is translated or the array is made.
                    py::gil_scoped_release nogil;
                    c = S * b;
                }
                return toNumpy(c, vec);
            },
            py::is_operator(),
            "The dense product with a 1-D or 2-D array; unequal inner sizes raise ValueError\n"
            "\"invalid dimensions for matrix multiplication.\" (the library's C-string throw).");

    bindRotations(m);
    bindDense(m);
    bindSparse(m);
    // Adds its solve overload with py::prepend, in front of any solve already on the module.
    bindNlls(m);
}
