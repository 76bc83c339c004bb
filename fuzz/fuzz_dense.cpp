// Dense Matrix members on small and degenerate shapes (0 to 5 rows and
// columns) with values that break numerical code: only documented exceptions
// escape, results have their documented shapes, non-finite operands of the
// LAPACK members give NaN, and every call returns.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <vexo/matrix.h>

#include "fuzz_input.h"

using vexo::Matrix;
using namespace vexo_fuzz;

namespace {

// Each entry takes one value() call. A zero dimension reads nothing, and entries past the end of
// the input become 0.0.
Matrix make(Input& in, int m, int n) {
    Matrix a(m, n);
    for (int k = 0; k < m * n; k++) a[k] = in.value();
    return a;
}

// A matrix with no entries counts as finite, so an empty operand never makes a caller expect NaN.
bool finite(Matrix const& a) {
    for (int k = 0; k < a.m * a.n; k++)
        if (!std::isfinite(a[k])) return false;
    return true;
}

// True for a matrix without entries, which lets a solution with zero rows pass where NaN is
// demanded.
bool all_nan(Matrix const& a) {
    for (int k = 0; k < a.m * a.n; k++)
        if (!std::isnan(a[k])) return false;
    return true;
}

// A null data pointer fails even when m or n is 0: an empty result must still have storage, which
// tells it apart from an empty handle.
void shape(Matrix const& a, int m, int n, const char* what) { check(a.m == m && a.n == n && a.data, what); }

// Residuals A x - b for the Levenberg-Marquardt drivers.
struct Fit {
    Matrix A, b;
};
// The reference-style callbacks get no context argument and find the problem here. lsqnonlin
// points it at its own local Fit, so it holds only while that call runs.
Fit* fit_now = nullptr;

// Starting each sum at -b[i] leaves r = -b when A has no columns. For a row (2, 0.5), x = (1, 2)
// and b = 4, r is -4 + 2 + 1 = -1.
void residuals(Fit const& f, const double* x, double* r) {
    for (int i = 0; i < f.A.m; i++) {
        double s = -f.b[i];
        for (int j = 0; j < f.A.n; j++) s += f.A(i, j) * x[j];
        r[i] = s;
    }
}

// iflag 1 asks for residuals, 2 for the Jacobian; other values write nothing. The Jacobian is A
// itself, stored by columns ldfjac apart: with ldfjac = 5, entry (2, 1) goes to fjac[7].
int fcn_der(void* p, int, int, const double* x, double* fvec, double* fjac, int ldfjac, int iflag) {
    Fit const& f = *static_cast<Fit*>(p);
    if (iflag == 1) residuals(f, x, fvec);
    if (iflag == 2)
        for (int j = 0; j < f.A.n; j++)
            for (int i = 0; i < f.A.m; i++) fjac[j * ldfjac + i] = f.A(i, j);
    return 0;
}

int fcn_dif(void* p, int, int, const double* x, double* fvec, int) {
    residuals(*static_cast<Fit*>(p), x, fvec);
    return 0;
}

// The sizes are passed as 0 because fcn_der ignores them and takes its bounds from the Fit.
void ref_der(int const&, int const&, double* x, double* fvec, double* fjac, int const& ldfjac, int& iflag) {
    fcn_der(fit_now, 0, 0, x, fvec, fjac, ldfjac, iflag);
}

void ref_dif(int const&, int const&, double* x, double* fvec, int&) { fcn_dif(fit_now, 0, 0, x, fvec, 0); }

void lsqnonlin(Input& in, Matrix const& A) {
    Fit f{A, make(in, A.m, 1)};
    fit_now = &f;
    Matrix x = make(in, A.n, 1), fvec(A.m, 1);
    fvec.setAll(0.0);
    double ftol = in.value(), xtol = in.value(), gtol = in.value(), factor = in.value(), epsfcn = in.value();
    int maxfev = in.range(-1, 40);
    // Five entries cover the widest x, since A never has more than five columns here.
    double diag[5];
    for (double& d : diag) d = in.value();
    double* dg = in.flag() ? diag : nullptr;
    int info = 0;
    switch (in.range(0, 3)) {
        case 0:
            info = Matrix::lsqnonlin(fcn_der, &f, x, fvec, ftol, xtol, gtol, maxfev, dg, factor, 0);
            break;
        case 1: info = Matrix::lsqnonlin(ref_der, x, fvec, ftol, xtol, gtol, maxfev, dg, factor, 0); break;
        case 2:
            info = Matrix::lsqnonlin(fcn_dif, &f, x, fvec, ftol, xtol, gtol, maxfev, epsfcn, dg, factor, 0);
            break;
        default:
            info = Matrix::lsqnonlin(ref_dif, x, fvec, ftol, xtol, gtol, maxfev, epsfcn, dg, factor, 0);
            break;
    }
    check(info >= 0 && info <= 8, "lsqnonlin: termination code out of range");
    shape(x, A.n, 1, "lsqnonlin: x reshaped");
}

void factorise(Input& in, Matrix& A) {
    const int m = A.m, n = A.n, k = std::min(m, n);
    // Taken before any factorisation runs, as A is handed over by non-const reference. A true
    // value implies at least one entry, so the NaN checks on U, S and V are not vacuous.
    const bool bad = !finite(A);
    Matrix U, S, V, E, Q, R;
    switch (in.range(0, 6)) {
        case 0:
        case 1:
            if (in.flag())
                A.svd(U, S, V);
            else
                A.svdLarge(U, S, V);
            shape(U, m, m, "svd: U");
            shape(S, k, 1, "svd: S");
            shape(V, n, n, "svd: V");
            if (bad)
                check(all_nan(U) && all_nan(S) && all_nan(V), "svd: finite result from non-finite input");
            break;
        case 2:
            try {
                A.eigSym(V, E, 0);
                // Reaching this line means nothing was thrown, so A must be square; the handler
                // below checks the converse.
                check(m == n, "eigSym: non-square accepted");
                shape(V, m, m, "eigSym: V");
                shape(E, m, 1, "eigSym: E");
                // Only the upper triangle with the diagonal is read.
                bool bad_upper = false;
                // Testing bad instead would be too strict: a NaN at (2, 0) lies below the diagonal
                // and must not by itself demand NaN results.
                for (int i = 0; i < m; i++)
                    for (int j = i; j < n; j++) bad_upper = bad_upper || !std::isfinite(A(i, j));
                if (bad_upper) check(all_nan(V) && all_nan(E), "eigSym: finite result from non-finite input");
            } catch (Matrix::size_mismatch const&) {
                check(m != n, "eigSym: square refused");
            }
            break;
        case 3:
            if (A.qr(Q, R)) {
                // A matrix without rows must be refused, while a finite one with rows but no
                // columns must succeed.
                check(!bad && m > 0, "qr: succeeded on input it must refuse");
                shape(Q, m, m, "qr: Q");
                shape(R, m, n, "qr: R");
            } else {
                check(bad || m == 0, "qr: refused a usable matrix");
                check(!Q.data && !R.data, "qr: outputs touched on failure");
            }
            break;
        case 4: {
            double d = A.det();
            if (m != n) check(d == 0.0, "det: non-square gives 0");
            break;
        }
        case 5: {
            Matrix X = A.inverse();
            // Squareness decides, not size: 0 x 0 must come back with storage, 2 x 3 as a handle
            // without.
            if (m != n)
                check(X.m == 0 && X.n == 0 && !X.data, "inverse: non-square gives an empty handle");
            else
                shape(X, m, m, "inverse");
            break;
        }
        default:
            if (m == n) {
                Matrix L = A.Linverse();
                shape(L, m, m, "Linverse");
                if (bad) check(all_nan(L), "Linverse: finite result from non-finite input");
            }
            break;
    }
}

void least_squares(Input& in, Matrix& A) {
    const int m = A.m, n = A.n;
    if (in.flag()) {
        // The flag makes a matching height common. nrhs affects neither the legality of b nor the
        // expected n x 1 result.
        int bm = in.flag() ? m : in.range(0, 5), nrhs = in.range(0, 2);
        Matrix b = make(in, bm, nrhs);
        try {
            Matrix x = Matrix::linLeastSq(A, b);
            check(bm == m, "linLeastSq: b of the wrong height accepted");
            shape(x, n, 1, "linLeastSq: x");
            if (!finite(A) || !finite(b))
                check(all_nan(x), "linLeastSq: finite result from non-finite input");
        } catch (std::invalid_argument const&) {
            check(bm != m, "linLeastSq: legal b refused");
        }
        return;
    }
    int p = in.range(0, 4), bm = in.flag() ? m : in.range(0, 5), cn = in.flag() ? n : in.range(0, 5),
        dm = in.flag() ? p : in.range(0, 4);
    Matrix b = make(in, bm, 1), C = make(in, p, cn), d = make(in, dm, 1);
    // The constraints may not outnumber the unknowns, and the rows of A and C together must be at
    // least as many. With m = 2 and n = 4, p = 1 must be refused (4 > 3) and p = 2 accepted.
    const bool legal = bm == m && cn == n && dm == p && p <= n && n <= m + p;
    try {
        Matrix x = Matrix::linLeastSq(A, b, C, d);
        check(legal, "linLeastSq: constrained shapes outside the contract accepted");
        shape(x, n, 1, "linLeastSq: constrained x");
        if (!finite(A) || !finite(b) || !finite(C) || !finite(d))
            check(all_nan(x), "linLeastSq: constrained finite result from non-finite input");
    } catch (std::invalid_argument const&) {
        check(!legal, "linLeastSq: legal constrained shapes refused");
    }
}

void arithmetic(Input& in, Matrix& A) {
    const int m = A.m, n = A.n;
    int bm = in.flag() ? m : in.range(0, 5), bn = in.flag() ? n : in.range(0, 5);
    Matrix B = make(in, bm, bn);
    const bool same = bm == m && bn == n;
    try {
        switch (in.range(0, 4)) {
            case 0: A += B; break;
            case 1: A -= B; break;
            case 2: shape(A - B, m, n, "operator-"); break;
            case 3: A.dot(B); break;
            // Scaling has no second shape to judge, so it returns before the shape check and the
            // product.
            default: A *= in.value(); return;
        }
        check(same, "element-wise operation on different shapes");
    } catch (Matrix::size_mismatch const&) {
        // Execution goes on to the product afterwards, so pairs refused element-wise still test
        // it: 2 x 3 and 3 x 4 end here, yet multiply to 2 x 4.
        check(!same, "size_mismatch for equal shapes");
    }
    Matrix P = A * B;
    if (n == bm)
        shape(P, m, bn, "product");
    else
        check(P.m == 0 && P.n == 0, "product of mismatched shapes is not 0x0");
    shape(A * in.value(), m, n, "scalar product");
}

void reshape(Input& in, Matrix& A) {
    const int m = A.m, n = A.n;
    switch (in.range(0, 4)) {
        case 0: shape(A.transpose(), n, m, "transpose"); break;
        case 1: {
            int r0 = in.range(0, m), c0 = in.range(0, n);
            // The limits keep the block inside A, edges included: with m = 4, r0 = 3 allows 0 or 1
            // rows and r0 = 4 only an empty block.
            int rows = in.range(0, m - r0), cols = in.range(0, n - c0);
            shape(A.submatrix(r0, c0, rows, cols), rows, cols, "submatrix");
            break;
        }
        case 2:
            // Without columns the range would be [0, -1], whose width of 0 makes Input::range take
            // a remainder by zero.
            if (n > 0) shape(A.getColumn(in.range(0, n - 1)), m, 1, "getColumn");
            break;
        case 3: A.print(); break;
        default: {
            Matrix c = A.copy();
            shape(c, m, n, "copy");
            A = c;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return quiet_start(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // A outlives the single step: scaling, sums and replacements carry over, so later steps work
    // on the results of earlier ones.
    Matrix A = make(in, in.range(0, 5), in.range(0, 5));
    each_step(in, [&] {
        switch (in.range(0, 5)) {
            case 0: factorise(in, A); break;
            case 1: least_squares(in, A); break;
            case 2: arithmetic(in, A); break;
            case 3: reshape(in, A); break;
            case 4: lsqnonlin(in, A); break;
            default: A = make(in, in.range(0, 5), in.range(0, 5)); break;
        }
    });
    return 0;
}
