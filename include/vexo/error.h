/// @file
/// @brief Shared failure forms: precondition_error and the index check.
///
/// Where a failure's form is not fixed by the published interface (the
/// thrown Matrix::size_mismatch, the product's message and 0x0 result, the
/// sparse solvers' precondition_error and the others stay as they are), the
/// library throws by kind:
///  - the caller's shape or argument is not acceptable: std::invalid_argument;
///  - an index tested in every build is out of range: std::out_of_range (the
///    element accessors test theirs only without NDEBUG, below, and abort);
///  - a dependency (LAPACK, cminpack, CXSparse, UMFPACK, ARPACK) failed:
///    std::runtime_error, its message naming the call and the status;
///  - memory could not be had: std::bad_alloc.
///
/// A dependency's objects are held by owners that release them on every path.
///
/// Non-finite input: a member that hands a matrix to LAPACK, cminpack,
/// CXSparse, UMFPACK or ARPACK, some of which loop forever on NaN, first checks
/// that its operands hold no NaN or infinity.  When one does, no such library
/// is called: the member returns its usual shapes filled with NaN, and makes
/// its usual failure report where it has one (svd and svdLarge write their
/// line with LAPACK's code for an unusable A, qr writes its line and returns 0,
/// lsqnonlin returns 0, cminpack's code for improper input, for a non-finite
/// start or scale).
#ifndef VEXO_ERROR_H
#define VEXO_ERROR_H

#include <stdexcept>
#include <string>

#include <vexo/export.h>

namespace vexo {

/// A solver's entry test failed.
///
/// Carries the condition as written, the function and the source file that
/// tested it.  what() reads
/// `precondition failed: <expression> in <function> (<file>)`, followed, when
/// the thrower gave them, by ": " and the sizes involved, for example
/// "precondition failed: m==b.m in lsqr (sparsematrix): m = 3, b is 2x1".
/// Thrown by the SparseMatrix solvers (lsqr, linLeastSq, linLeastSqQr,
/// gaussSeidel, umfsolve and CSSparseQR::solve) before they allocate or write
/// anything; a std::logic_error, since the caller broke the solver's contract.
class VEXO_API precondition_error : public std::logic_error {
public:
    /// what() without sizes.  Only the pointers are kept: the three texts must
    /// outlive the object (string literals at every throw site).
    precondition_error(const char* expression, const char* function, const char* file);
    /// The same, with the sizes formatted by printf rules into what().
    precondition_error(const char* expression, const char* function, const char* file, const char* sizes, ...)
        __attribute__((format(printf, 5, 6)));
    ~precondition_error() override;

    /// The failed condition as written, for example "m==b.m".
    const char* expression() const noexcept { return expression_; }
    /// The function that tested it, for example "lsqr".
    const char* function() const noexcept { return function_; }
    /// The source file that tested it, without directory or suffix ("sparsematrix").
    const char* file() const noexcept { return file_; }

private:
    // The three texts are string literals at every throw site.
    const char* expression_;
    const char* function_;
    const char* file_;
};

namespace detail {
// Prints the failed index condition to standard error and aborts.
[[noreturn]] VEXO_API void index_assert_failed(const char* expression, const char* file, int line,
                                               const char* function) noexcept;
}  // namespace detail

}  // namespace vexo

/// The accessors that hold a VEXO_ASSERT_INDEX are always inlined, so that the
/// check follows the caller's NDEBUG, also at -O0 and for the templates whose
/// explicit instantiations the library compiles.  For the library's headers;
/// a caller has no use for it.
#define VEXO_ACCESSOR __attribute__((always_inline))

/// @def VEXO_ASSERT_INDEX(cond)
/// The index check of every element accessor, of submatrix and getColumn, and
/// of the rows and columns of new SparseMatrix entries.  It is active only in
/// builds without NDEBUG: the caller's for the accessors in the headers, the
/// library's for the rest; release builds test no index, and callers must
/// keep indices in range.  When active and cond is false, it writes
/// `vexo: index out of range: <cond> in <function> (<file>:<line>)` and a
/// newline as a diagnostic line (standard error unless setDiagnostics says
/// otherwise), flushes that stream and calls std::abort().
#ifdef NDEBUG
#define VEXO_ASSERT_INDEX(cond) ((void)0)
#else
#define VEXO_ASSERT_INDEX(cond) \
    ((cond) ? (void)0 : ::vexo::detail::index_assert_failed(#cond, __FILE__, __LINE__, __func__))
#endif

#endif
