// SparseMatrix: every constructor, insertion with duplicates, copies,
// products, printing and every solver with right-hand sides of legal and
// short lengths, on values that break numerical code.  Only documented
// exceptions escape, results have their documented shapes, the solvers that
// hand A to CXSparse, UMFPACK or ARPACK give NaN for non-finite operands, and
// every call returns.
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <vexo/error.h>
#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

#include "fuzz_input.h"

using vexo::Matrix;
using vexo::precondition_error;
using vexo::SparseMatrix;
using namespace vexo_fuzz;

namespace {

// Largest row and column count of A. Right-hand sides go one row further, so that one longer than
// A needs can occur.
const int kMax = 6;

SparseMatrix build(Input& in) {
    int m = in.range(0, kMax), n = in.range(0, kMax);
    switch (in.range(0, 2)) {
        case 0: return SparseMatrix(m, n, in.range(-2, 4));
        case 1: {
            Matrix M(m, n);
            // The flag makes zeros common; value() alone would rarely give one, and the
            // constructor would see few gaps in the pattern.
            for (int k = 0; k < m * n; k++) M[k] = in.flag() ? 0.0 : in.value();
            return SparseMatrix(M);
        }
        default: {
            // One list of (row, value) pairs per column, with up to three entries. Rows may repeat
            // and come in any order. With m = 0 the lists stay empty, since range(0, -1) would
            // take a remainder by zero.
            std::vector<std::vector<std::pair<int, double> > > cols((size_t)n);
            if (m > 0)
                for (auto& c : cols)
                    for (int k = in.range(0, 3); k > 0; k--) c.emplace_back(in.range(0, m - 1), in.value());
            return SparseMatrix(m, cols);
        }
    }
}

// Takes a pointer and a length so that it can test the stored entries of A as well as just the
// leading part of b that a solver needs.
bool finite(const double* x, long len) {
    for (long k = 0; k < len; k++)
        if (!std::isfinite(x[k])) return false;
    return true;
}

bool all_nan(Matrix const& a) {
    for (int k = 0; k < a.m * a.n; k++)
        if (!std::isnan(a[k])) return false;
    return true;
}

void shape(Matrix const& a, int m, int n, const char* what) { check(a.m == m && a.n == n, what); }

// A right-hand side of rows x cols: the legal m x 1 or a short or odd one.
Matrix rhs(Input& in, int m) {
    int rows = m, cols = 1;
    // One time in four the shape is free, up to 7 x 2. It can still turn out legal, so callers
    // judge b by its dimensions and not by how it was drawn.
    if (in.range(0, 3) == 0) {
        rows = in.range(0, kMax + 1);
        cols = in.range(0, 2);
    }
    Matrix b(rows, cols);
    for (int k = 0; k < rows * cols; k++) b[k] = in.value();
    return b;
}

// Counts elements, not rows: a 3 x 2 matrix holds the 6 values that a system with 6 rows needs.
bool holds(Matrix const& b, int k) { return (long)b.m * b.n >= k; }

void edit(Input& in, SparseMatrix& A) {
    switch (in.range(0, 5)) {
        case 0:
        case 1:
            // Duplicates on purpose: rows repeat freely.
            if (A.m > 0 && A.n > 0) A.insert_no_check(in.range(0, A.m - 1), in.range(0, A.n - 1), in.value());
            break;
        case 2:
            // get returns a reference, so this writes the entry in place at a position that may or
            // may not be stored yet.
            if (A.m > 0 && A.n > 0) A.get(in.range(0, A.m - 1), in.range(0, A.n - 1)) = in.value();
            break;
        case 3:
            // The row may lie past the last one, up to 6, while the column has to exist. Even a
            // matrix without rows is asked.
            if (A.n > 0) (void)A.have(in.range(0, kMax), in.range(0, A.n - 1));
            break;
        case 4: A.ensure(in.range(-1, 40)); break;
        default: {
            SparseMatrix B(A);
            check(B.m == A.m && B.n == A.n && B.nnz == A.nnz && B.capacity == A.capacity, "copy");
            A = B;
            // Assignment through a second name for the same object: A must survive being its own
            // source.
            SparseMatrix& self = A;
            A = self;
        }
    }
}

void products(Input& in, SparseMatrix& A) {
    const int m = A.m, n = A.n;
    // The extra element keeps both buffers non-empty, so data() is a usable pointer even when m or
    // n is 0.
    std::vector<double> x((size_t)n + 1), y((size_t)m + 1);
    for (double& v : x) v = in.value();
    for (double& v : y) v = in.value();
    switch (in.range(0, 4)) {
        // matprod takes its operand first and its result second, so mode 1 swaps the buffers: y
        // with m values goes in, x with n values comes out. lsqr_vec_prod_add keeps the order x, y
        // in both modes.
        case 0: A.matprod(0, x.data(), y.data()); break;
        case 1: A.matprod(1, y.data(), x.data()); break;
        case 2: A.lsqr_vec_prod_add(in.range(0, 1), x.data(), y.data()); break;
        case 3: {
            int bm = in.flag() ? n : in.range(0, kMax), bn = in.range(0, 3);
            Matrix B(bm, bn);
            for (int k = 0; k < bm * bn; k++) B[k] = in.value();
            try {
                Matrix C = A * B;
                // Only the inner dimensions decide. bn = 0 is legal and must give an m x 0 result.
                // A mismatch throws a string literal, whose exact text is part of what is tested.
                check(bm == n, "operator*: mismatched shapes accepted");
                shape(C, m, bn, "operator*");
            } catch (const char* e) {
                check(bm != n, "operator*: matching shapes refused");
                check(std::strcmp(e, "invalid dimensions for matrix multiplication.") == 0, "operator* text");
            }
            break;
        }
        default: A.printMatlab("A");
    }
}

void solve(Input& in, SparseMatrix& A) {
    const int m = A.m, n = A.n;
    // Taken before any solver runs, and over the nnz stored entries only; spare capacity in values
    // is not looked at.
    const bool bad_A = !finite(A.values, A.nnz);
    Matrix b = rhs(in, m);
    switch (in.range(0, 6)) {
        case 0:
            try {
                Matrix x = A.lsqr(b);
                // lsqr wants exactly m rows, and a column unless m is 0. For m = 6 it must refuse
                // both 7 x 1 and 3 x 2, which linLeastSqQr accepts because it only counts values.
                check(b.m == m && (m == 0 || b.n >= 1), "lsqr: b of the wrong shape accepted");
                shape(x, n, 1, "lsqr");
            } catch (precondition_error const&) {
                check(!(b.m == m && (m == 0 || b.n >= 1)), "lsqr: legal b refused");
            }
            break;
        case 1:
            try {
                Matrix x = A.linLeastSqQr(b, 0.0, 0);
                // Has to come before the NaN test below, which reads m values from b and would run
                // past the end of a short one.
                check(holds(b, m), "linLeastSqQr: short b accepted");
                shape(x, n, 1, "linLeastSqQr");
                if (bad_A || !finite(b.data, m)) check(all_nan(x), "linLeastSqQr: finite from non-finite");
            } catch (precondition_error const&) {
                check(!holds(b, m), "linLeastSqQr: legal b refused");
            } catch (std::runtime_error const&) {}
            break;
        case 2: {
            // getSparseQR hands over ownership of a raw pointer, so the factorisation is freed on
            // each way out of this case. A runtime_error while building it just ends the step.
            std::unique_ptr<vexo::SparseQR> qr;
            try {
                qr.reset(A.getSparseQR());
            } catch (std::runtime_error const&) {
                break;
            }
            // One factorisation serves up to three right-hand sides, so a refused b must not spoil
            // the solve after it.
            for (int k = in.range(1, 3); k > 0; k--) {
                Matrix c = rhs(in, m);
                try {
                    Matrix x = qr->solve(c);
                    check(holds(c, m), "SparseQR::solve: short b accepted");
                    shape(x, n, 1, "SparseQR::solve");
                    if (bad_A || !finite(c.data, m))
                        check(all_nan(x), "SparseQR::solve: finite from non-finite");
                } catch (precondition_error const&) {
                    check(!holds(c, m), "SparseQR::solve: legal b refused");
                }
            }
            break;
        }
        case 3: {
            double tol = in.value();
            int iters = in.range(0, 30);
            try {
                Matrix x = A.linLeastSq(b, tol, iters);
                // Both tests are needed: for m = 6, a 7 x 0 b has rows enough but no values, and a
                // 3 x 2 b has the values but not the rows. A size_mismatch is tolerated only when
                // b is not a single column.
                check(b.m >= m && holds(b, m), "linLeastSq: short b accepted");
                shape(x, n, 1, "linLeastSq");
            } catch (precondition_error const&) {
                check(!(b.m >= m && holds(b, m)), "linLeastSq: legal b refused");
            } catch (Matrix::size_mismatch const&) {
                check(b.n != 1, "linLeastSq: size_mismatch for a column b");
            }
            break;
        }
        case 4: {
            double tol = in.value();
            int iters = in.range(0, 30);
            try {
                Matrix x = A.gaussSeidel(b, tol, iters);
                // Acceptance requires a square A as well as enough values in b, so returning at
                // all for a 3 x 2 matrix is a failure.
                check(m == n && holds(b, m), "gaussSeidel: precondition not tested");
                shape(x, n, 1, "gaussSeidel");
            } catch (precondition_error const&) {
                check(!(m == n && holds(b, m)), "gaussSeidel: legal call refused");
            }
            break;
        }
        case 5:
            try {
                Matrix x = SparseMatrix::umfsolve(A, b);
                check(m == n && holds(b, n), "umfsolve: precondition not tested");
                shape(x, n, 1, "umfsolve");
                if (bad_A || !finite(b.data, n)) check(all_nan(x), "umfsolve: finite from non-finite");
            } catch (precondition_error const&) {
                check(!(m == n && holds(b, n)), "umfsolve: legal call refused");
            } catch (std::runtime_error const&) {}
            break;
        default: {
            // Starts as a finite number, so the NaN check below also catches an svd that leaves
            // sigma unwritten.
            double sigma = 0.0;
            Matrix v = A.svd(sigma, in.flag());
            shape(v, n, 1, "svd");
            // A 1x1 matrix needs no ARPACK: its value is its singular value.
            if (bad_A && n > 1) check(std::isnan(sigma) && all_nan(v), "svd: finite from non-finite");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return quiet_start(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // The same A passes through all the steps, so products and solvers see the duplicates, grown
    // storage and copies that edit has left, until the default case builds a new one.
    SparseMatrix A = build(in);
    each_step(in, [&] {
        switch (in.range(0, 3)) {
            case 0: edit(in, A); break;
            case 1: products(in, A); break;
            case 2: solve(in, A); break;
            default: A = build(in);
        }
    });
    return 0;
}
