// Sparse least squares over MPI: a row-distributed problem solved by PETSc's
// LSQR.  A separate library, vexo::mpi; the core library knows nothing of it.
//
// Each rank holds a block of consecutive rows of A (its local rows by all
// global columns, as a SparseMatrix) and the same rows of b.  Rank r's rows
// come after those of ranks 0 .. r-1.  x is split into consecutive column
// ranges, one per rank (colBegin() .. colEnd()).
//
// Every call below is collective on the problem's communicator: all of its
// ranks make it, in the same order.  Misfits the component can see are
// reported on every rank; a failure inside PETSc on some ranks only can leave
// the others waiting, as in any MPI program.
//
// PETSc: if the caller has not initialised it, the first problem (or
// mpiInitialize()) does, once.  Then it is finalised at exit when MPI was
// started here too, else at the caller's MPI_Finalize.
#ifndef VEXO_MPI_H
#define VEXO_MPI_H

#include <mpi.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <vexo/export.h>
#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

namespace vexo {

// A failure inside PETSc; what() carries PETSc's own message.
class VEXO_API petsc_error : public std::runtime_error {
public:
    petsc_error(int code, std::string const& message);
    ~petsc_error() override;
    // PETSc's error number.
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The ranks' pieces do not fit together.  Thrown on every rank alike; the text
// names each rank at fault and what is wrong with its piece.
class VEXO_API distributed_mismatch : public std::invalid_argument {
public:
    explicit distributed_mismatch(std::string const& message);
    ~distributed_mismatch() override;
};

// Initialises PETSc (and MPI, if needed) unless the caller already has; safe
// to call again.  Returns true when this call did the initialisation.
VEXO_API bool mpiInitialize();

// State after one LSQR iteration, as handed to the monitor.
struct DistributedLsqrProgress {
    int iteration;
    double r_norm;    // ||b - A x||, estimated
    double atr_norm;  // ||A^T (b - A x)||, estimated
    double a_norm;    // Frobenius-norm estimate of A
};

struct DistributedLsqrOptions {
    // The stopping tests of the C lsqr without damping and without condition
    // limit: ||r|| <= btol ||b|| + atol ||A|| ||x|| (istop 1), or
    // ||A^T r|| <= atol ||A|| ||r|| (istop 2), or the same with machine
    // precision (4, 5).  With a starting x, b means b - A x0 and x means x - x0.
    double atol = 1e-9;
    double btol = 1e-9;
    // At most this many iterations (istop 7); <= 0 means 4 (m + n) + 200.
    int iterlim = 0;
    // This rank's slice of the starting x (colEnd() - colBegin() by 1); empty
    // handles on every rank start from 0 (a rank with no share of x may leave
    // its handle empty either way).
    Matrix x0;
    // Called on rank 0 after every iteration; not called on the others.  It
    // must not call collective operations.  An exception it throws stops
    // further calls and is rethrown on rank 0 once the solve has finished.
    std::function<void(DistributedLsqrProgress const&)> monitor;
};

struct DistributedLsqrResult {
    Matrix x;                 // this rank's slice of x, colEnd() - colBegin() by 1
    int reason = 0;           // PETSc's KSPConvergedReason
    std::string reason_name;  // its name, as PETSc prints it ("CONVERGED_RTOL", ...)
    int istop = 0;            // the C lsqr's code for the test that stopped the run
    int iterations = 0;
    double r_norm = 0.0;    // ||b - A x||, estimated
    double atr_norm = 0.0;  // ||A^T (b - A x)||, estimated
    double a_norm = 0.0;    // Frobenius-norm estimate of A
};

class VEXO_API DistributedProblem {
public:
    // Assembles A from every rank's local rows and b from their slices.
    // local_rows: local row count by global column count, indices 0-based
    // within the block; b: local row count by 1.  local_cols: this rank's
    // share of x, or -1 on every rank for an even split.  Throws
    // distributed_mismatch on every rank when the pieces do not fit, and
    // petsc_error when PETSc fails.  The arguments are not kept.
    DistributedProblem(SparseMatrix const& local_rows, Matrix const& b, MPI_Comm comm = MPI_COMM_WORLD,
                       int local_cols = -1);
    ~DistributedProblem();
    DistributedProblem(DistributedProblem const&) = delete;
    DistributedProblem& operator=(DistributedProblem const&) = delete;

    int rows() const;  // global m
    int cols() const;  // global n
    int rowBegin() const;
    int rowEnd() const;
    int colBegin() const;
    int colEnd() const;
    MPI_Comm comm() const;

    // x minimising ||A x - b|| by PETSc's KSPLSQR, without preconditioner.
    DistributedLsqrResult lsqr(DistributedLsqrOptions const& options = DistributedLsqrOptions()) const;

    // The whole x (n by 1) from every rank's slice, on rank root (the others
    // get an empty handle), or on every rank when root < 0.
    Matrix gather(Matrix const& local_x, int root = 0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexo

#endif
