// Sparse LU on UMFPACK: umfsolve.
#include <vexo/sparsematrix.h>

#include <vexo/error.h>
#include <vexo/matrix.h>

#include <new>
#include <stdexcept>
#include <string>

#include <umfpack.h>

#include "finite.h"
#include "sparse_common.h"

namespace vexo {

namespace {

// Spells the constant as umfpack.h does, so the text can be searched for. A code outside the list
// still shows in umfpack_check's message, which appends the number.
const char* umfpack_status_name(int s) {
    switch (s) {
        case UMFPACK_ERROR_out_of_memory: return "UMFPACK_ERROR_out_of_memory";
        case UMFPACK_ERROR_invalid_Numeric_object: return "UMFPACK_ERROR_invalid_Numeric_object";
        case UMFPACK_ERROR_invalid_Symbolic_object: return "UMFPACK_ERROR_invalid_Symbolic_object";
        case UMFPACK_ERROR_argument_missing: return "UMFPACK_ERROR_argument_missing";
        case UMFPACK_ERROR_n_nonpositive: return "UMFPACK_ERROR_n_nonpositive";
        case UMFPACK_ERROR_invalid_matrix: return "UMFPACK_ERROR_invalid_matrix";
        case UMFPACK_ERROR_different_pattern: return "UMFPACK_ERROR_different_pattern";
        case UMFPACK_ERROR_invalid_system: return "UMFPACK_ERROR_invalid_system";
        case UMFPACK_ERROR_invalid_permutation: return "UMFPACK_ERROR_invalid_permutation";
        case UMFPACK_ERROR_internal_error: return "UMFPACK_ERROR_internal_error";
        case UMFPACK_ERROR_file_IO: return "UMFPACK_ERROR_file_IO";
        case UMFPACK_ERROR_ordering_failed: return "UMFPACK_ERROR_ordering_failed";
        default: return "unknown UMFPACK error";
    }
}

// Errors are negative; the positive warnings (a singular matrix) leave a
// usable factorisation whose solve yields infinities and NaN.
void umfpack_check(int status, const char* call) {
    if (status >= 0) return;
    // Running out of memory keeps its standard exception type; the other errors become text, such
    // as "umfsolve: umfpack_di_numeric returned UMFPACK_ERROR_invalid_matrix (-8)".
    if (status == UMFPACK_ERROR_out_of_memory) throw std::bad_alloc();
    throw std::runtime_error(std::string("umfsolve: ") + call + " returned " + umfpack_status_name(status) +
                             " (" + std::to_string(status) + ")");
}

// Frees the UMFPACK objects on every way out.
struct UmfHandles {
    // Null means nothing to free, whether the object was not yet made or was already released.
    void* symbolic = nullptr;
    void* numeric = nullptr;
    ~UmfHandles() {
        if (symbolic) umfpack_di_free_symbolic(&symbolic);
        if (numeric) umfpack_di_free_numeric(&numeric);
    }
};

}  // namespace

// x = A \ b by UMFPACK's sparse LU.
Matrix SparseMatrix::umfsolve(SparseMatrix& A, Matrix& b) {
    // The casts pick the const overload; without them the call would match this one again and
    // recurse without end.
    return umfsolve(static_cast<SparseMatrix const&>(A), static_cast<Matrix const&>(b));
}

Matrix SparseMatrix::umfsolve(SparseMatrix const& A, Matrix const& b) {
    if (A.m != A.n) throw precondition_error("A.m==A.n", "umfsolve", "sparsematrix", "A is %dx%d", A.m, A.n);
    if (!detail::holds(b, A.n))
        throw precondition_error("b.m*b.n>=A.n", "umfsolve", "sparsematrix", "A.n = %d, b is %dx%d", A.n, b.m,
                                 b.n);
    // A NaN or infinity in the inputs skips the factorisation and gives a column of A.n NaNs, not
    // an exception.
    if (!detail::finite_values(A) || !detail::all_finite(b.data, static_cast<size_t>(A.n)))
        return detail::nan_column(A.n);
    // Ap, Ai and Ax come from S and are passed to all three UMFPACK steps, so S has to stay in
    // scope until the solve returns.
    const detail::CscView S(A);
    const int n = A.n, *Ap = S.p, *Ai = S.i;
    const double* Ax = S.x;
    UmfHandles u;
    // n = 0 is refused here with UMFPACK_ERROR_n_nonpositive, which umfpack_check throws as a
    // runtime_error.
    umfpack_check(umfpack_di_symbolic(n, n, Ap, Ai, Ax, &u.symbolic, nullptr, nullptr),
                  "umfpack_di_symbolic");
    umfpack_check(umfpack_di_numeric(Ap, Ai, Ax, u.symbolic, &u.numeric, nullptr, nullptr),
                  "umfpack_di_numeric");
    // Only the numeric step needs the symbolic object. Freeing it sets u.symbolic to null, so the
    // destructor does not free it twice.
    umfpack_di_free_symbolic(&u.symbolic);
    Matrix x(A.m, 1);
    // UMFPACK_A selects A x = b rather than a transposed system. The matrix is passed again
    // because the solve uses it for iterative refinement.
    umfpack_check(umfpack_di_solve(UMFPACK_A, Ap, Ai, Ax, x.data, b.data, u.numeric, nullptr, nullptr),
                  "umfpack_di_solve");
    return x;
}

}  // namespace vexo
