/// @file
/// Standalone solvers: real roots of a cubic, tridiagonal systems.
#ifndef VEXO_SOLVERS_H
#define VEXO_SOLVERS_H

#include <vector>

#include <vexo/export.h>
#include <vexo/matrix.h>
#include <vexo/vec.h>

namespace vexo {

/// Real roots of a x^3 + b x^2 + c x + d = 0 in closed form: the depressed cubic with
/// f = (3c/a - b^2/a^2)/3, g = (2b^3/a^3 - 9bc/a^2 + 27d/a)/27 and discriminant h = f^3/27 + g^2/4;
/// Cardano's formula when h > 0, the trigonometric form (Viete) when h <= 0.
/// @return 3: three roots (with multiplicity) in r1, r2, r3, ordered r1 >= r3 >= r2 (a double
///   root appears twice); 1: one real root in r1 (a triple root, f = g = h = 0, also in r2 and
///   r3; otherwise r2, r3 are not written); 0: nothing computed and nothing written (a == 0 or
///   a NaN coefficient makes h NaN).  Nothing is printed or thrown.
VEXO_API int cubic_roots(double a, double b, double c, double d, double& r1, double& r2, double& r3);

/// Solves the tridiagonal system T x = b by the Thomas algorithm (elimination without pivoting),
/// O(n) time and storage.  Row i of T is (sub, diag, super) = (A[i].x, A[i].y, A[i].z), so
/// A[i].x x(i-1) + A[i].y x(i) + A[i].z x(i+1) = b(i); A[0].x and A[n-1].z are never read.
/// @return x as an n x 1 Matrix (0 x 1 for an empty A).  b is read by linear index; one holding
///   fewer than n values throws std::invalid_argument.  A zero pivot (e.g. A[0].y == 0) is not
///   tested: infinities and NaNs spread through the result.
VEXO_API Matrix triDiagSolve(std::vector<Vec3<double> > const& A, Matrix const& b);

}  // namespace vexo

#endif
