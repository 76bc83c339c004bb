/// @file
/// @brief Every public header of the library, in one include.
///
/// The dense Matrix, SparseMatrix and its solvers, the small vectors and
/// matrices, fixed-size matrices, Quaternion and Euler angles, the SO(3) and
/// SE(3) maps (lie.h) and groups (so3.h, se3.h), the standalone
/// solvers, the C LSQR interface, Matrix Market and g2o files, pose graphs,
/// and the error and diagnostics settings.  Not included: vexo/eigen.h (needs Eigen) and
/// vexo/mpi.h (the separate vexo::mpi library, needs MPI and PETSc); a program
/// that uses them includes them itself.
#ifndef VEXO_VEXO_H
#define VEXO_VEXO_H

#include <vexo/bal.h>
#include <vexo/covariance.h>
#include <vexo/diagnostics.h>
#include <vexo/error.h>
#include <vexo/euler.h>
#include <vexo/factor.h>
#include <vexo/fixed.h>
#include <vexo/lie.h>
#include <vexo/lsqr.h>
#include <vexo/mat.h>
#include <vexo/matrix.h>
#include <vexo/matrixmarket.h>
#include <vexo/posegraph.h>
#include <vexo/quaternion.h>
#include <vexo/se3.h>
#include <vexo/so3.h>
#include <vexo/solvers.h>
#include <vexo/threads.h>
#include <vexo/sparsematrix.h>
#include <vexo/vec.h>

#endif
