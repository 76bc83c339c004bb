// Shared by the binding sources: array conversions and the sparse copy.
#ifndef VEXO_PY_COMMON_H
#define VEXO_PY_COMMON_H

#include <memory>
#include <optional>

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

namespace py = pybind11;

namespace vexo_py {

/// Rows-major float64 arrays, converted from any dtype (one copy) when needed.
using Array = py::array_t<double, py::array::forcecast>;

/// A NumPy view of M's block; the capsule holds a handle of the block, so the
/// array keeps it alive after M is gone.  A 1-D view (n values) when vector.
py::array toNumpy(vexo::Matrix const& M, bool vector = false);
/// A 1-D NumPy view of an n x 1 or 1 x n result.
inline py::array toNumpyVector(vexo::Matrix const& M) { return toNumpy(M, true); }
/// A, a 1-D or 2-D array, copied once into a new Matrix (a 1-D array of n
/// values becomes n x 1).
vexo::Matrix toMatrix(py::handle a, const char* what);

/// A scipy.sparse matrix (or a vexo.SparseMatrix) as a SparseMatrix: a
/// vexo.SparseMatrix is used as it is, a scipy CSC copied once.
struct SparseArg {
    vexo::SparseMatrix const* ptr = nullptr;
    std::unique_ptr<vexo::SparseMatrix> owned;
    vexo::SparseMatrix const& get() const { return *ptr; }
};
/// strict: refuse (ValueError) a matrix that is not canonical int32 CSC.
SparseArg toSparse(py::handle a, const char* what, bool strict = false);
/// A sparse argument as the SparseView the solvers read.  A scipy CSC with
/// int32 indices, sorted rows without duplicates and contiguous float64 data
/// is borrowed: the view points into SciPy's arrays, which keep holds until
/// the SparseIn goes (destroy it with the GIL held).  Any other scipy.sparse
/// input is copied once into owned (refused with ValueError when strict); a
/// vexo.SparseMatrix is viewed as it is.
struct SparseIn {
    std::optional<vexo::SparseView> view;
    std::unique_ptr<vexo::SparseMatrix> owned;
    py::object keep;
    vexo::SparseView const& get() const { return *view; }
};
SparseIn toView(py::handle a, const char* what, bool strict = false);
/// A new SparseMatrix holding S's arrays; S is left with empty ones.
vexo::SparseMatrix* adopt(vexo::SparseMatrix& S);
py::object toScipy(vexo::SparseMatrix&& S);

void bindRotations(py::module_& m);
void bindSparse(py::module_& m);
void bindDense(py::module_& m);
void bindNlls(py::module_& m);

}  // namespace vexo_py

#endif
