// Every Fortran entry point the library calls: LAPACK, cminpack's
// address-passing drivers and ARPACK's symmetric reverse communication.
// Every argument is passed by address.
#ifndef VEXO_FORTRAN_H
#define VEXO_FORTRAN_H

#include <cstddef>

extern "C" {

// LAPACK, double precision.  Character options point to a single character;
// no string lengths follow.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
             double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
             const int* lwork, int* info);
// One jobz governs both U and VT, where dgesvd_ has an option for each. iwork needs 8 * min(m, n)
// integers.
void dgesdd_(const char* jobz, const int* m, const int* n, double* a, const int* lda, double* s, double* u,
             const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* iwork,
             int* info);
// Eigenvalues come back in ascending order. With jobz 'V' the eigenvectors replace a; with 'N' the
// triangle read is still destroyed.
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info);
// The unblocked factorization: it has no lwork and needs n doubles in work.
void dgeqr2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, int* info);
// Expands reflectors left by dgeqr2_ or dgeqrf_ into explicit columns of Q, over a itself; needs m
// >= n >= k.
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau,
             double* work, const int* lwork, int* info);
// A positive info k means pivot k is exactly zero: the factors are stored, but solving or
// inverting with them would divide by zero.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork,
             int* info);
// b holds m rows on entry and n on return, so ldb must be at least max(m, n): 5 for a 3 by 5
// system. A negative rcond selects machine precision as the rank cutoff.
void dgelss_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, double* s, const double* rcond, int* rank, double* work, const int* lwork,
             int* info);
// Minimises |c - A x| subject to B x = d, for p <= n <= m + p. a, b, c and d are all overwritten.
void dgglse_(const int* m, const int* n, const int* p, double* a, const int* lda, double* b, const int* ldb,
             double* c, double* d, double* x, double* work, const int* lwork, int* info);

void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info);
// anorm is the norm of the matrix before dgetrf_ overwrote it, so it has to be computed ahead of
// the factorization.
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm,
             double* rcond, double* work, int* iwork, int* info);
// A positive info k means the leading block of order k is not positive definite, and the
// factorization stopped there.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, double* b,
             const int* ldb, int* info);
void dpocon_(const char* uplo, const int* n, const double* a, const int* lda, const double* anorm,
             double* rcond, double* work, int* iwork, int* info);
// Also takes indefinite matrices. Negative entries of ipiv mark 2 by 2 pivot blocks, so dsytrs_
// and dsycon_ must get ipiv unchanged and the same uplo.
void dsytrf_(const char* uplo, const int* n, double* a, const int* lda, int* ipiv, double* work,
             const int* lwork, int* info);
void dsytrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info);
void dsycon_(const char* uplo, const int* n, const double* a, const int* lda, const int* ipiv,
             const double* anorm, double* rcond, double* work, int* iwork, int* info);
// An lwork of -1 only asks for the best size, returned in work[0]; a is then left alone.
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
// Applies Q or its transpose to c straight from the reflectors, without forming Q as dorgqr_ does.
void dormqr_(const char* side, const char* trans, const int* m, const int* n, const int* k, const double* a,
             const int* lda, const double* tau, double* c, const int* ldc, double* work, const int* lwork,
             int* info);
// A positive info k means diagonal entry k is zero and nothing was solved.
void dtrtrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* nrhs,
             const double* a, const int* lda, double* b, const int* ldb, int* info);
// Takes no anorm, since the triangle is still intact and its norm is computed inside.
void dtrcon_(const char* norm, const char* uplo, const char* diag, const int* n, const double* a,
             const int* lda, double* rcond, double* work, int* iwork, int* info);

// cminpack's drivers with every argument by address (its <minpack.h> name
// clashes with the original Fortran package's header, so they are declared
// here).  The callbacks receive the driver's own integers by address.
typedef void (*MinpackFcnDerMn)(const int* m, const int* n, const double* x, double* fvec, double* fjac,
                                const int* ldfjac, int* iflag);
// A callback stops the driver by setting iflag negative; that value then comes back as info.
typedef void (*MinpackFcnMn)(const int* m, const int* n, const double* x, double* fvec, int* iflag);
// Needs m >= n. fcn is asked for fvec when iflag is 1 and for fjac when it is 2, and must leave
// the other untouched.
void lmder_(MinpackFcnDerMn fcn, const int* m, const int* n, double* x, double* fvec, double* fjac,
            const int* ldfjac, const double* ftol, const double* xtol, const double* gtol, const int* maxfev,
            double* diag, const int* mode, const double* factor, const int* nprint, int* info, int* nfev,
            int* njev, int* ipvt, double* qtf, double* wa1, double* wa2, double* wa3, double* wa4);
// Approximates the Jacobian by forward differences, so each one costs n further calls of fcn. wa4
// holds m doubles, wa1 to wa3 n each.
void lmdif_(MinpackFcnMn fcn, const int* m, const int* n, double* x, double* fvec, const double* ftol,
            const double* xtol, const double* gtol, const int* maxfev, const double* epsfcn, double* diag,
            const int* mode, const double* factor, const int* nprint, int* info, int* nfev, double* fjac,
            const int* ldfjac, int* ipvt, double* qtf, double* wa1, double* wa2, double* wa3, double* wa4);

// ARPACK symmetric reverse communication (gfortran ABI: a hidden length per
// character argument at the end).
void dsaupd_(int* ido, const char* bmat, int* n, const char* which, int* nev, double* tol, double* resid,
             int* ncv, double* v, int* ldv, int* iparam, int* ipntr, double* workd, double* workl,
             int* lworkl, int* info, std::size_t bmat_len, std::size_t which_len);
// Runs after dsaupd_ has finished, with the arguments from bmat to lworkl as that call left them.
// The trailing lengths follow the order howmny, bmat, which.
void dseupd_(int* rvec, const char* howmny, int* select, double* d, double* z, int* ldz, double* sigma,
             const char* bmat, int* n, const char* which, int* nev, double* tol, double* resid, int* ncv,
             double* v, int* ldv, int* iparam, int* ipntr, double* workd, double* workl, int* lworkl,
             int* info, std::size_t howmny_len, std::size_t bmat_len, std::size_t which_len);

}  // extern "C"

#endif
