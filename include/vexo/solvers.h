// Standalone solvers: real roots of a cubic, tridiagonal systems.
#ifndef VEXO_SOLVERS_H
#define VEXO_SOLVERS_H

#include <vector>

#include <vexo/export.h>
#include <vexo/matrix.h>
#include <vexo/vec.h>

namespace vexo {

// Real roots of a x^3 + b x^2 + c x + d = 0.  Returns 3 (three roots in r1, r2,
// r3, ordered r1 >= r3 >= r2), 1 (one root in r1; a triple root also in r2, r3)
// or 0 (nothing computed, nothing written: a == 0 or a NaN coefficient).
VEXO_API int cubic_roots(double a, double b, double c, double d, double& r1, double& r2, double& r3);

// Thomas algorithm for T x = b; row i of T is (sub, diag, super) = A[i].x, .y, .z.
// No pivoting.  Returns an n x 1 matrix (0 x 1 for an empty A).  b is read by
// linear index; one holding fewer than n values throws std::invalid_argument.
VEXO_API Matrix triDiagSolve(std::vector<Vec3<double> > const& A, Matrix const& b);

}  // namespace vexo

#endif
