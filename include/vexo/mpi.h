/// @file
/// Sparse least squares over MPI: a row-distributed problem solved by PETSc's
/// LSQR.  A separate library, vexo::mpi; the core library knows nothing of it.
///
/// Each rank holds a block of consecutive rows of A (its local rows by all
/// global columns, as a SparseMatrix) and the same rows of b.  Rank r's rows
/// come after those of ranks 0 .. r-1.  x is split into consecutive column
/// ranges, one per rank (colBegin() .. colEnd()).
///
/// Every call below but the accessors is collective on the problem's
/// communicator: all of its ranks make it, in the same order.  Misfits the
/// component can see are reported on every rank; a failure inside PETSc on
/// some ranks only can leave the others waiting, as in any MPI program.
///
/// PETSc: if the caller has not initialised it, the first problem (or
/// mpiInitialize()) does, once.  Then it is finalised at exit when MPI was
/// started here too, else at the caller's MPI_Finalize.
///
/// In detail:
///  - The initialisation is PETSc's, collective over MPI_COMM_WORLD: every
///    rank of the job makes the first call, also when the problems use a
///    smaller communicator (call mpiInitialize() on every rank first then).
///    PETSc is started without a signal handler of its own.
///  - A caller that initialised PETSc itself also finalises it; nothing here
///    does.
///  - When MPI was not running, PETSc starts it and PetscFinalize, run by
///    std::atexit, ends both: the program must then not call MPI_Finalize
///    itself.  When the caller started MPI, PETSc is finalised inside the
///    caller's MPI_Finalize (an attribute of MPI_COMM_SELF), before MPI shuts
///    down.
///  - Once MPI has been finalised, every call that needs it throws
///    std::logic_error ("vexo::mpi: MPI has already been finalised").  A
///    problem destroyed after PETSc has been finalised frees nothing (PETSc
///    has freed its objects already), so problems may outlive both.
///
/// Errors: distributed_mismatch (a std::invalid_argument) for pieces,
/// arguments or settings that do not fit, thrown on every rank alike;
/// distributed_callback_error when the callback throws, on every rank alike; petsc_error (a
/// std::runtime_error) when a PETSc call fails, on the ranks where it fails.
/// Around each call PETSc's error printing is replaced by a handler that keeps
/// its first message for the exception, so nothing is printed.  Nothing else
/// is reported: the values in A, b and x0 are not checked (see
/// DistributedLsqrResult for what NaNs and infinities give).
///
/// Rank-local and shared values: rows(), cols() and every field of
/// DistributedLsqrResult except x are the same on every rank (PETSc forms the
/// norms by reductions); rowBegin() .. colEnd(), the result's x and the
/// gathered x are this rank's.  The callback runs on rank 0 only (rank 0 of
/// the problem's communicator); its verdict reaches every rank in each
/// iteration, so all stop together and learn it in the same way.
///
/// The accessors rows() .. comm() are local and cheap; the constructor, the
/// destructor, lsqr(), gather() and the first mpiInitialize() are
/// collective.  The communicator is used as given, not duplicated: it must
/// stay valid while the problem lives.
/// Threads: use the component from one thread of each process (PETSc's error
/// handler stack is process-wide).
#ifndef VEXO_MPI_H
#define VEXO_MPI_H

#include <mpi.h>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <vexo/export.h>
#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

namespace vexo {

/// A failure inside PETSc; what() carries PETSc's own message, as
/// `PETSc error <code> in <PETSc function>: <PETSc's first message>` (or
/// `PETSc error <code>: PetscInitialize failed`).  Thrown on the ranks where
/// PETSc failed; the others may be left waiting in a collective call.
class VEXO_API petsc_error : public std::runtime_error {
public:
    /// The error with PETSc's error number code and the text message.
    petsc_error(int code, std::string const& message);
    /// Out of line, so that the type's vtable lives in the library.
    ~petsc_error() override;
    /// PETSc's error number.
    int code() const noexcept { return code_; }

private:
    int code_;
};

/// The ranks' pieces do not fit together.  Thrown on every rank alike; the text
/// names each rank at fault and what is wrong with its piece:
/// "vexo::DistributedProblem: the pieces do not fit together", then "; " and
/// what is wrong with the whole (the ranks disagree on the column count, say),
/// then `; rank <r>: <what is wrong there>` for each rank at fault.  lsqr()
/// and gather() use it, with the same prefix, for their arguments.
class VEXO_API distributed_mismatch : public std::invalid_argument {
public:
    /// The error with the text message.
    explicit distributed_mismatch(std::string const& message);
    /// Out of line, so that the type's vtable lives in the library.
    ~distributed_mismatch() override;
};

/// Initialises PETSc (and MPI, if needed) unless the caller already has; safe
/// to call again.  Returns true when this call did the initialisation (on
/// every rank alike).  The first call is collective over MPI_COMM_WORLD and
/// arranges the finalisation (see the file description).  Throws
/// std::logic_error when MPI has already been finalised, and petsc_error when
/// PetscInitialize fails.
VEXO_API bool mpiInitialize();

/// An exception thrown by DistributedLsqrOptions::callback on rank 0.  The
/// run stops at that iteration on every rank and every rank throws this, with
/// the same text: "vexo::DistributedProblem::lsqr: the callback threw at
/// iteration <k>: " and the callback's what() (or "an exception that is not
/// a std::exception").  On rank 0, original() holds what the callback threw.
class VEXO_API distributed_callback_error : public std::runtime_error {
public:
    /// The error with the text message, the iteration whose callback threw,
    /// and the callback's exception (null on ranks other than 0).
    distributed_callback_error(std::string const& message, long iteration, std::exception_ptr original);
    /// Out of line, so that the type's vtable lives in the library.
    ~distributed_callback_error() override;
    /// The iteration whose callback threw, 1, 2, ...
    long iteration() const noexcept { return iteration_; }
    /// On rank 0 the callback's own exception (std::rethrow_exception
    /// rethrows it); null on the other ranks.
    std::exception_ptr original() const noexcept { return original_; }

private:
    long iteration_;
    std::exception_ptr original_;
};

/// Settings of DistributedProblem::lsqr, in the vocabulary of LsqrOptions.
/// Every rank passes its own; atol, btol and iterationLimit must be valid and
/// the same on every rank, which lsqr() checks before the solve (rank 0's
/// settings are the reference); x0 is per rank; only rank 0's callback is
/// called.
///
/// The defaults differ from LsqrOptions' (SciPy's): they are the fixed
/// settings of SparseMatrix::lsqr(Matrix&, double, int), the single-process
/// member this solve spreads over ranks, so that the two give the same x to
/// rounding.  There is no condition limit and no damping: PETSc's recurrence
/// keeps no condition estimate.
///
/// Earlier versions named iterationLimit iterlim and callback monitor (a
/// function returning nothing); docs/mpi.md lists the renames.
struct DistributedLsqrOptions {
    /// The stopping tests of the C lsqr without damping and without condition
    /// limit: ||r|| <= btol ||b|| + atol ||A|| ||x|| (istop 1), or
    /// ||A^T r|| <= atol ||A|| ||r|| (istop 2), or the same with machine
    /// precision (4, 5).  With a starting x, b means b - A x0 and x means x - x0.
    /// These are Paige and Saunders' tests (C. C. Paige and M. A. Saunders,
    /// "LSQR: An algorithm for sparse linear equations and sparse least
    /// squares", ACM Trans. Math. Softw. 8(1), 1982, 43-71), where 4 and 5 are
    /// 1 and 2 with eps in place of atol and btol; ||A|| is LSQR's Frobenius
    /// estimate.  Tested after every iteration; the lowest of 1, 2, 4, 5 that
    /// holds is the code, else 7 at the iteration limit.  Must be finite and
    /// >= 0.
    double atol = 1e-9;
    /// The relative residual tolerance of test 1 (see atol); finite and >= 0.
    double btol = 1e-9;
    /// At most this many iterations (istop 7); <= 0 means 4 (m + n) + 200,
    /// with the global m and n.  Values beyond PETSc's index type are capped.
    long iterationLimit = 0;
    /// This rank's slice of the starting x (colEnd() - colBegin() by 1); empty
    /// handles on every rank start from 0 (a rank with no share of x may leave
    /// its handle empty either way).  A slice of another shape, or a missing
    /// one on a rank with a share while other ranks give theirs, throws
    /// distributed_mismatch on every rank.
    Matrix x0;
    /// Called on rank 0 after every iteration, with that iteration's
    /// estimates; aCond is NaN (no estimate) and xNorm is ||x - x0|| itself,
    /// a global norm.  Returning false ends a run that would go on: every rank
    /// stops at that iteration with istop 8.  An exception it throws ends the
    /// run at that iteration on every rank, each throwing
    /// distributed_callback_error.  It must not call collective operations.
    /// Other ranks' callbacks are not called.
    std::function<bool(LsqrProgress const&)> callback;
};

/// What DistributedProblem::lsqr returns, in the vocabulary of LsqrResult.
/// x is this rank's; every other field is the same on every rank.
///
/// istop and reason are LsqrResult's codes and texts: 1, 2 the tolerances,
/// 4, 5 machine precision, 7 the iteration limit, 8 the callback; 3 and 6
/// (the condition limits) do not occur.  petscReason is PETSc's own code for
/// the same end: 1 and 4 KSP_CONVERGED_RTOL, 2 and 5
/// KSP_CONVERGED_RTOL_NORMAL, 7 KSP_DIVERGED_ITS, 8 KSP_CONVERGED_ITS.
/// When no iteration is needed, because b - A x0 = 0 (KSP_CONVERGED_ATOL) or
/// A^T (b - A x0) = 0 (KSP_CONVERGED_ATOL_NORMAL), x is x0 (or 0), istop and
/// iterations are 0, rNorm is ||b - A x0|| and the other norms are 0.
/// Stopping at the iteration limit is not an error: x is the last iterate.
///
/// Non-finite input: a NaN or infinity in A, b or x0 that reaches
/// r0 = b - A x0 or A^T r0 (any NaN or infinity in b or x0, or in a column of
/// A that meets them) stops before the first iteration with
/// KSP_DIVERGED_NANORINF, istop 7 (as SparseMatrix::lsqr: such a run could
/// end only at its limit), every norm NaN and x all NaN.  A norm that becomes
/// NaN later gives KSP_DIVERGED_NANORINF and istop 7 too.
///
/// Earlier versions named petscReason reason, petscReasonName reason_name,
/// and rNorm, atrNorm, aNorm r_norm, atr_norm, a_norm; reason is now
/// istop's text (docs/mpi.md lists the renames).
struct DistributedLsqrResult {
    Matrix x;  ///< this rank's slice of x, colEnd() - colBegin() by 1
    /// How the run ended, LsqrResult's code (above).
    int istop = 0;
    /// istop's text, a static string, as LsqrResult::reason.
    const char* reason = "";
    long iterations = 0;          ///< LSQR iterations done
    double rNorm = 0.0;           ///< ||b - A x||, estimated
    double atrNorm = 0.0;         ///< ||A^T (b - A x)||, estimated
    double aNorm = 0.0;           ///< Frobenius-norm estimate of A
    double xNorm = 0.0;           ///< ||x - x0||, computed
    int petscReason = 0;          ///< PETSc's KSPConvergedReason
    std::string petscReasonName;  ///< its name, as PETSc prints it ("CONVERGED_RTOL", ...)
};

/// A sparse least-squares problem min ||A x - b|| whose rows are spread over
/// the ranks of a communicator, held as a PETSc AIJ matrix and vector.
class VEXO_API DistributedProblem {
public:
    /// Assembles A from every rank's local rows and b from their slices.
    /// local_rows: local row count by global column count, indices 0-based
    /// within the block; b: local row count by 1.  local_cols: this rank's
    /// share of x, or -1 on every rank for an even split.  Throws
    /// distributed_mismatch on every rank when the pieces do not fit, and
    /// petsc_error when PETSc fails.  The arguments are not kept.
    ///
    /// The rows of rank r are global rows rowBegin() .. rowEnd() - 1, after
    /// those of ranks 0 .. r-1; a rank may hold no rows (then b is an empty
    /// handle or has no elements), but the whole problem needs at least one
    /// row and one column.  The even split gives each rank n / size columns
    /// and the first n % size ranks one more; given shares must be >= 0 on
    /// every rank and add up to n.  Checked on every rank, and reported
    /// together: a block of negative size, b not one column of the local row
    /// count, local_cols < -1, column starts that are missing, not starting at
    /// 0, decreasing or past the capacity, a row index outside the block, and
    /// across ranks a differing column count, no rows or no columns, some
    /// ranks giving shares and others -1, shares not adding up to n, and a
    /// row total beyond PETSc's index type.  Duplicate entries are summed;
    /// stored zeros stay entries; values (NaN included) are not checked.
    /// Collective over comm; the first problem may initialise PETSc (see
    /// mpiInitialize()).  Costs one copy of the local rows into compressed
    /// rows and PETSc's assembly.
    DistributedProblem(SparseMatrix const& local_rows, Matrix const& b, MPI_Comm comm = MPI_COMM_WORLD,
                       int local_cols = -1);
    /// Frees the PETSc matrix and vector; collective over comm().  After
    /// PETSc's finalisation it frees nothing.
    ~DistributedProblem();
    /// Not copyable: the problem owns its PETSc objects.
    DistributedProblem(DistributedProblem const&) = delete;
    /// Not assignable, for the same reason.
    DistributedProblem& operator=(DistributedProblem const&) = delete;

    int rows() const;  ///< global m, the sum of the ranks' local row counts
    int cols() const;  ///< global n
    /// This rank's first global row: the local row counts of the ranks
    /// before it, added up.
    int rowBegin() const;
    /// One past this rank's last global row, rowBegin() + its local row count.
    int rowEnd() const;
    /// The first global column of this rank's share of x.
    int colBegin() const;
    /// One past the last column of this rank's share of x.
    int colEnd() const;
    /// The communicator given to the constructor.
    MPI_Comm comm() const;

    /// x minimising ||A x - b|| by PETSc's KSPLSQR, without preconditioner.
    /// The stopping tests are those of DistributedLsqrOptions, evaluated by
    /// this component after each iteration in place of PETSc's own.  Before
    /// anything else the settings of every rank are checked together: a NaN,
    /// infinite or negative atol or btol, or an atol, btol or iterationLimit
    /// other than rank 0's, throws distributed_mismatch on every rank, the
    /// text naming each rank at fault, the field and both values.  Before
    /// the solve r0 = b - A x0 and A^T r0 are formed; when either is 0 no
    /// iteration runs (see DistributedLsqrResult).  Each iteration costs a
    /// product with A and with A^T, which exchange the off-rank parts of the
    /// vectors, and a few global reductions for the norms (one of them for
    /// ||x - x0|| in the stopping test), and with a callback one broadcast of
    /// its verdict.  Collective over comm().  Throws distributed_mismatch on
    /// every rank for bad options, distributed_callback_error on every rank
    /// when the callback throws, petsc_error when PETSc fails, and
    /// std::logic_error after MPI_Finalize.  Rerunning
    /// is allowed; the problem is not changed.
    DistributedLsqrResult lsqr(DistributedLsqrOptions const& options = DistributedLsqrOptions()) const;

    /// The whole x (n by 1) from every rank's slice, on rank root (the others
    /// get an empty handle), or on every rank when root < 0.  local_x must
    /// hold exactly colEnd() - colBegin() values (its shape is not checked;
    /// an empty handle is fine for a rank without a share), and root must be
    /// below the communicator's size and the same on every rank (every
    /// negative root counts as -1); otherwise distributed_mismatch on every
    /// rank.  Collective over comm(); std::logic_error after MPI_Finalize.
    Matrix gather(Matrix const& local_x, int root = 0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexo

#endif
