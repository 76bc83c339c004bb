// Every public header of the library.
#ifndef VEXO_VEXO_H
#define VEXO_VEXO_H

#include <vexo/diagnostics.h>
#include <vexo/error.h>
#include <vexo/lie.h>
#include <vexo/lsqr.h>
#include <vexo/mat.h>
#include <vexo/matrix.h>
#include <vexo/matrixmarket.h>
#include <vexo/quaternion.h>
#include <vexo/solvers.h>
#include <vexo/sparsematrix.h>
#include <vexo/vec.h>

#endif
