// Row-distributed sparse least squares on PETSc's KSPLSQR.
#include <vexo/mpi.h>

#include <petscksp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>
#include <vector>

namespace vexo {

// Solves min ||A x - b|| for a sparse A whose rows are spread over MPI ranks. The constructor
// validates each rank's piece, agrees on one layout with the others and copies the block into
// PETSc objects; lsqr() runs KSPLSQR on them with its own stopping test, and gather() joins the
// slices of x. Construction, lsqr() and gather() are collective: the ranks must call them in the
// same order. Bad input is exchanged before anything is thrown, so that all ranks throw together
// instead of some waiting in MPI.
petsc_error::petsc_error(int code, std::string const& message) : std::runtime_error(message), code_(code) {}
petsc_error::~petsc_error() = default;

// An invalid_argument, raised through agree_or_throw for pieces that do not match, while
// petsc_error is a runtime_error carrying PETSc's own code.
distributed_mismatch::distributed_mismatch(std::string const& message) : std::invalid_argument(message) {}
distributed_mismatch::~distributed_mismatch() = default;

namespace {

// PETSc's first report of a failure, kept by the handler pushed around every
// entry into PETSc (the caller's own handlers are left as they are).
struct ErrorRecord {
    std::string message;
    std::string function;
};

// Returning n unchanged passes the failure up through PETSc's callers to PetscCalls, which turns
// it into an exception.
PetscErrorCode keep_error(MPI_Comm, int, const char* func, const char*, PetscErrorCode n, PetscErrorType p,
                          const char* mess, void* ctx) {
    ErrorRecord* rec = static_cast<ErrorRecord*>(ctx);
    // PETSc reports again at each level as the error travels up; taking the initial report alone
    // keeps the place and text of the real cause.
    if (p == PETSC_ERROR_INITIAL) {
        rec->message = mess ? mess : "";
        rec->function = func ? func : "";
    }
    return n;
}

// Scope guard and checker in one: the handler stays pushed while the object lives, and
// call(f(...)) throws when f returns a nonzero code. PETSc holds the address of rec_, hence no
// copies.
class PetscCalls {
public:
    PetscCalls() { PetscPushErrorHandler(keep_error, &rec_); }
    ~PetscCalls() { PetscPopErrorHandler(); }
    PetscCalls(PetscCalls const&) = delete;
    PetscCalls& operator=(PetscCalls const&) = delete;

    void operator()(PetscErrorCode ierr) const {
        if (ierr == 0) return;
        const char* text = nullptr;
        PetscErrorMessage(ierr, &text, nullptr);
        std::string msg = "PETSc error " + std::to_string((int)ierr);
        if (!rec_.function.empty()) msg += " in " + rec_.function;
        msg += ": ";
        // Prefers the recorded text, then PETSc's generic text for the code, then "unknown".
        msg += rec_.message.empty() ? (text ? text : "unknown") : rec_.message;
        throw petsc_error((int)ierr, msg);
    }

private:
    ErrorRecord rec_;
};

void finalize_at_exit() {
    // The check makes this harmless when the program has already finalised PETSc itself.
    PetscBool done = PETSC_FALSE;
    PetscFinalized(&done);
    if (!done) PetscFinalize();
}

// Runs inside the caller's MPI_Finalize, which deletes MPI_COMM_SELF's
// attributes before MPI shuts down.
int finalize_with_mpi(MPI_Comm, int, void*, void*) {
    finalize_at_exit();
    return MPI_SUCCESS;
}

void require_mpi_running() {
    int finalized = 0;
    // MPI_Finalized may be called at any time, even before MPI starts or after it ends, which most
    // other MPI calls may not.
    MPI_Finalized(&finalized);
    if (finalized) throw std::logic_error("vexo::mpi: MPI has already been finalised");
}

// PETSc's even split of n among size ranks.
int even_share(int n, int size, int rank) { return n / size + (n % size > rank ? 1 : 0); }

// Every rank's text, in rank order, on every rank.
std::vector<std::string> all_strings(MPI_Comm comm, std::string const& mine) {
    // Collective. Lengths travel first because MPI_Allgatherv needs every count and offset before
    // the characters can move.
    int size = 1;
    MPI_Comm_size(comm, &size);
    int len = (int)mine.size();
    std::vector<int> lens(size), displs(size);
    MPI_Allgather(&len, 1, MPI_INT, lens.data(), 1, MPI_INT, comm);
    int total = 0;
    for (int r = 0; r < size; r++) {
        // Offsets are running sums: lengths 3, 0, 5 give offsets 0, 3, 3 and a total of 8.
        displs[r] = total;
        total += lens[r];
    }
    std::vector<char> all(total > 0 ? total : 1);
    MPI_Allgatherv(mine.data(), len, MPI_CHAR, all.data(), lens.data(), displs.data(), MPI_CHAR, comm);
    std::vector<std::string> out(size);
    for (int r = 0; r < size; r++) out[r].assign(all.data() + displs[r], (size_t)lens[r]);
    return out;
}

// Throws distributed_mismatch on every rank when any rank has a complaint.
void agree_or_throw(MPI_Comm comm, std::string const& mine, std::string const& common) {
    // mine may differ between ranks, but common must be the same on each of them: it is tested
    // without communication, so a rank holding a different text would throw or return alone.
    int bad = mine.empty() ? 0 : 1, anyBad = 0;
    MPI_Allreduce(&bad, &anyBad, 1, MPI_INT, MPI_MAX, comm);
    if (!anyBad && common.empty()) return;
    std::string msg = "vexo::DistributedProblem: the pieces do not fit together";
    if (!common.empty()) msg += "; " + common;
    if (anyBad) {
        // Collective, and entered on the strength of the reduced flag, so either all ranks take
        // part or none does.
        std::vector<std::string> all = all_strings(comm, mine);
        for (size_t r = 0; r < all.size(); r++)
            if (!all[r].empty()) msg += "; rank " + std::to_string(r) + ": " + all[r];
    }
    throw distributed_mismatch(msg);
}

// What is wrong with one rank's piece, or "".
std::string check_piece(SparseMatrix const& A, Matrix const& b, int local_cols) {
    const int m = A.m, n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    if (m < 0 || n < 0) return "the local block is " + std::to_string(m) + " x " + std::to_string(n);
    // A rank may hold no rows; its b may then be null or have no elements.
    const bool bEmpty = b.data == nullptr || b.m * b.n == 0;
    if (m == 0 ? !bEmpty : (b.data == nullptr || b.m != m || b.n != 1))
        return "b is " + std::to_string(b.data ? b.m : 0) + " x " + std::to_string(b.data ? b.n : 0) +
               ", the local block has " + std::to_string(m) + " rows (b must be one column of that many)";
    // -1 asks for PETSc's even split, and 0 or more is this rank's own share of the columns.
    if (local_cols < -1) return "local column count " + std::to_string(local_cols);
    // Without columns there are no entries, so the column starts are not looked at and may be
    // null.
    if (n == 0) return "";
    if (Ap == nullptr) return "the local block has no column starts";
    if (Ap[0] != 0) return "the first column starts at " + std::to_string(Ap[0]);
    for (int j = 0; j < n; j++)
        if (Ap[j + 1] < Ap[j]) return "column " + std::to_string(j) + " has a negative length";
    // Comes before the row check because that loop reads Ai up to Ap[n], which has to lie within
    // the arrays first.
    if (Ap[n] > 0 && (Ai == nullptr || A.values == nullptr || Ap[n] > A.capacity))
        return "the local block's entries do not fit its arrays";
    for (int k = 0; k < Ap[n]; k++)
        if (Ai[k] < 0 || Ai[k] >= m)
            return "entry " + std::to_string(k) + " has row " + std::to_string(Ai[k]) + ", the block " +
                   std::to_string(m) + " rows";
    return "";
}

// Compressed rows of the local block with global column indices, duplicates
// summed: C = A in CSR (A is CSC, each row's columns come out sorted).
void to_rows(SparseMatrix const& A, std::vector<PetscInt>& Cp, std::vector<PetscInt>& Cj,
             std::vector<PetscScalar>& Cx) {
    const int m = A.m, n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    const int nz = n > 0 ? Ap[n] : 0;
    // w first counts the entries of each row, then is reused as the next free slot of each row
    // while the entries are scattered.
    std::vector<PetscInt> w(m + 1, 0);
    for (int k = 0; k < nz; k++) w[Ai[k]]++;
    Cp.assign(m + 1, 0);
    for (int i = 0; i < m; i++) Cp[i + 1] = Cp[i] + w[i];
    for (int i = 0; i < m; i++) w[i] = Cp[i];
    Cj.resize(nz);
    Cx.resize(nz);
    // Visiting columns in ascending order is what leaves each row sorted, and so puts repeated
    // columns side by side for the merge.
    for (int j = 0; j < n; j++)
        for (int p = Ap[j]; p < Ap[j + 1]; p++) {
            const PetscInt q = w[Ai[p]]++;
            Cj[q] = j;
            Cx[q] = Ax[p];
        }
    // Merge repeated columns of a row in place.
    PetscInt out = 0;
    for (int i = 0; i < m; i++) {
        // out never runs ahead of q, so writing in place overwrites only entries already read. A
        // row with columns 2, 2, 5 and values 1, 3, 4 becomes columns 2, 5 with values 4, 4.
        const PetscInt start = out;
        for (PetscInt q = Cp[i]; q < Cp[i + 1]; q++) {
            // out > start keeps the first entry of a row from being added to the last entry of the
            // row before it.
            if (out > start && Cj[out - 1] == Cj[q]) {
                Cx[out - 1] += Cx[q];
            } else {
                Cj[out] = Cj[q];
                Cx[out] = Cx[q];
                out++;
            }
        }
        // Only the start of the finished row is replaced; Cp[i + 1] must keep its old value until
        // the next pass has read it.
        Cp[i] = start;
    }
    Cp[m] = out;
    Cj.resize(out);
    Cx.resize(out);
}

// Takes the place of atol and btol in the tests that ask whether rounding allows any further
// progress.
const double kEps = std::numeric_limits<double>::epsilon();

// The Paige-Saunders stopping tests, evaluated by KSPLSQR after each step.
struct SolveContext {
    // bnorm is the norm of b - A x0, not of b, whenever a starting x is given; lsqr() starts the
    // solver only if it is finite and above 0, since the tests divide by it.
    double atol, btol, bnorm;
    PetscInt iterlim;
    Vec x0;    // null when starting from 0
    Vec diff;  // x - x0
    int istop;
    int rank;
    std::function<void(DistributedLsqrProgress const&)> const* monitor;
    // Holds what the caller's monitor threw until lsqr() can rethrow it outside PETSc.
    std::exception_ptr monitorError;
};

// Contains collective calls, so it must run on all ranks; the norms are global, which leads each
// rank to the same decision.
PetscErrorCode lsqr_converged(KSP ksp, PetscInt it, PetscReal rnorm, KSPConvergedReason* reason, void* vctx) {
    SolveContext* c = static_cast<SolveContext*>(vctx);
    *reason = KSP_CONVERGED_ITERATING;
    if (it == 0) return 0;
    PetscReal arnorm = 0, anorm = 0, xnorm = 0;
    PetscCall(KSPLSQRGetNorms(ksp, &arnorm, &anorm));
    Vec x;
    PetscCall(KSPBuildSolution(ksp, nullptr, &x));
    if (c->x0) {
        // With a starting x the solver works on the correction dx in min ||A dx - r0||, so the
        // tests need the norm of x - x0. Only the local handle x is redirected; the solver's own
        // vector is untouched.
        PetscCall(VecWAXPY(c->diff, -1.0, c->x0, x));
        x = c->diff;
    }
    PetscCall(VecNorm(x, NORM_2, &xnorm));
    // Comparisons with NaN are false, so without this branch the tests below would let the solver
    // run on to its limit.
    if (std::isnan(rnorm) || std::isnan(arnorm) || std::isnan(xnorm)) {
        c->istop = 7;
        *reason = KSP_DIVERGED_NANORINF;
        return 0;
    }
    const double test1 = rnorm / c->bnorm;
    // A residual of exactly 0 would give 0 / 0 here.
    const double test2 = rnorm > 0 ? arnorm / (anorm * rnorm) : 0.0;
    // With anorm 10, atol and btol 1e-6, xnorm 2 and bnorm 4 this is 5e-6 + 1e-6 = 6e-6, so test 1
    // is met once rnorm is at most 2.4e-5.
    const double rtol = (anorm * c->atol * xnorm) / c->bnorm + c->btol;
    const double rtol_eps = (anorm * kEps * xnorm) / c->bnorm + kEps;
    int istop = 0;
    // Later lines overwrite earlier ones, so the order is the precedence: 1, 2, 4, 5, then 7. A
    // last permitted step that also meets test 1 counts as converged.
    if (it >= c->iterlim) istop = 7;
    if (test2 <= kEps) istop = 5;
    if (test1 <= rtol_eps) istop = 4;
    if (test2 <= c->atol) istop = 2;
    if (test1 <= rtol) istop = 1;
    c->istop = istop;
    if (istop == 1 || istop == 4) *reason = KSP_CONVERGED_RTOL;
    if (istop == 2 || istop == 5) *reason = KSP_CONVERGED_RTOL_NORMAL;
    if (istop == 7) *reason = KSP_DIVERGED_ITS;
    return 0;
}

PetscErrorCode lsqr_monitor(KSP ksp, PetscInt it, PetscReal rnorm, void* vctx) {
    SolveContext* c = static_cast<SolveContext*>(vctx);
    // The callback runs on rank 0 alone, and no more once it has thrown.
    if (it == 0 || c->rank != 0 || c->monitorError) return 0;
    DistributedLsqrProgress p;
    PetscReal arnorm = 0, anorm = 0;
    PetscCall(KSPLSQRGetNorms(ksp, &arnorm, &anorm));
    p.iteration = (int)it;
    p.r_norm = rnorm;
    p.atr_norm = arnorm;
    p.a_norm = anorm;
    try {
        (*c->monitor)(p);
    } catch (...) {
        // An exception must not unwind through PETSc's C frames. The solve carries on to its
        // normal end, which keeps rank 0 in step with the other ranks.
        c->monitorError = std::current_exception();
    }
    return 0;
}

}  // namespace

bool mpiInitialize() {
    PetscBool ready = PETSC_FALSE;
    PetscInitialized(&ready);
    if (ready) return false;
    // MPI cannot be started again after it has been finalised, so this must come before PETSc
    // tries to.
    require_mpi_running();
    int mpiStarted = 0;
    // Must be read before PETSc is initialised, because PETSc starts MPI itself when nobody has;
    // the answer decides who shuts down.
    MPI_Initialized(&mpiStarted);
    // A library must not take over the program's signals.
    PetscOptionsSetValue(nullptr, "-no_signal_handler", nullptr);
    PetscErrorCode ierr = PetscInitializeNoArguments();
    if (ierr)
        throw petsc_error((int)ierr, "PETSc error " + std::to_string((int)ierr) + ": PetscInitialize failed");
    if (!mpiStarted) {
        // PETSc started MPI here, so PetscFinalize also ends MPI, and process exit is the moment
        // for both.
        std::atexit(finalize_at_exit);
    } else {
        int key = MPI_KEYVAL_INVALID;
        // The caller owns MPI, so the delete callback on this attribute ties PETSc's end to the
        // caller's MPI_Finalize; an exit handler would run too late for that.
        MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, finalize_with_mpi, &key, nullptr);
        MPI_Comm_set_attr(MPI_COMM_SELF, key, nullptr);
    }
    return true;
}

struct DistributedProblem::Impl {
    MPI_Comm comm = MPI_COMM_NULL;
    int rank = 0, size = 1;
    int m = 0, n = 0;
    // Half-open global ranges: this rank holds rows rowBegin to rowEnd - 1 and the matching slice
    // of x from colBegin to colEnd - 1.
    int rowBegin = 0, rowEnd = 0, colBegin = 0, colEnd = 0;
    // One count per rank, and size + 1 starts whose last is n; gather() passes both straight to
    // MPI as counts and offsets.
    std::vector<int> colCounts, colStarts;
    Mat A = nullptr;
    Vec b = nullptr;

    ~Impl() {
        PetscBool done = PETSC_TRUE;
        PetscFinalized(&done);
        if (done) return;  // PETSc has already freed everything
        // Present only for its handler: the return codes below go unchecked because a destructor
        // must not throw.
        PetscCalls call;
        VecDestroy(&b);
        MatDestroy(&A);
    }
};

DistributedProblem::DistributedProblem(SparseMatrix const& local_rows, Matrix const& b, MPI_Comm comm,
                                       int local_cols)
    : impl_(new Impl) {
    // Comes first, as the communicator calls below need a running MPI.
    mpiInitialize();
    Impl& p = *impl_;
    p.comm = comm;
    MPI_Comm_rank(comm, &p.rank);
    MPI_Comm_size(comm, &p.size);

    // Every rank learns every rank's sizes, so all of them reach one verdict.
    std::string mine = check_piece(local_rows, b, local_cols);
    // A rejected piece is sent as 0, -1, -2; the -1 column count is the mark the loops below use
    // to leave that rank out.
    int sizes[3] = {mine.empty() ? local_rows.m : 0, mine.empty() ? local_rows.n : -1,
                    mine.empty() ? local_cols : -2};
    std::vector<int> all(3 * (size_t)p.size);
    MPI_Allgather(sizes, 3, MPI_INT, all.data(), 3, MPI_INT, comm);
    std::string common;
    // 64-bit sums, so that many int-sized local counts can be added before the total is compared
    // with the limit.
    long long m = 0, colSum = 0;
    int nmin = std::numeric_limits<int>::max(), nmax = -1, givenCols = 0, evenCols = 0;
    for (int r = 0; r < p.size; r++) {
        const int mr = all[3 * r], nr = all[3 * r + 1], cr = all[3 * r + 2];
        if (nr < 0) continue;  // that rank's own complaint says it all
        m += mr;
        nmin = std::min(nmin, nr);
        nmax = std::max(nmax, nr);
        if (cr >= 0) {
            givenCols++;
            colSum += cr;
        } else {
            evenCols++;
        }
    }
    // nmax stays -1 when every rank's piece was rejected; common is then left empty and the ranks'
    // own complaints are reported.
    if (nmax >= 0 && nmin != nmax) {
        common = "the ranks disagree on the global column count:";
        for (int r = 0; r < p.size; r++)
            if (all[3 * r + 1] >= 0)
                common += " " + std::to_string(all[3 * r + 1]) + (r + 1 < p.size ? "," : "");
        common += " (rank order)";
    } else if (m > std::numeric_limits<PetscInt>::max()) {
        common = "the local row counts add up to " + std::to_string(m) + ", more than PETSc's index holds";
    } else if (nmax == 0 || (nmax > 0 && m == 0)) {
        common = "the problem is " + std::to_string(m) + " x " + std::to_string(nmax) +
                 "; it needs rows and columns";
    } else if (givenCols > 0 && evenCols > 0) {
        common = "some ranks give their column share and others do not";
    } else if (givenCols > 0 && colSum != nmax) {
        common = "the column shares add up to " + std::to_string(colSum) + ", the matrix has " +
                 std::to_string(nmax) + " columns";
    }
    // Past this point every piece is valid and either all ranks gave a column share or none did,
    // which the layout below relies on.
    agree_or_throw(comm, mine, common);

    p.m = (int)m;
    p.n = nmax;
    p.colCounts.resize(p.size);
    p.colStarts.resize(p.size + 1, 0);
    for (int r = 0; r < p.size; r++) {
        // An even split of 10 columns over 4 ranks gives counts 3, 3, 2, 2 and starts 0, 3, 6, 8,
        // 10.
        p.colCounts[r] = givenCols > 0 ? all[3 * r + 2] : even_share(p.n, p.size, r);
        p.colStarts[r + 1] = p.colStarts[r] + p.colCounts[r];
        if (r < p.rank) p.rowBegin += all[3 * r];
    }
    p.rowEnd = p.rowBegin + local_rows.m;
    p.colBegin = p.colStarts[p.rank];
    p.colEnd = p.colStarts[p.rank + 1];

    // Rows, then per-row counts inside and outside this rank's column range,
    // so that the insertion below never reallocates.
    std::vector<PetscInt> Cp, Cj;
    std::vector<PetscScalar> Cx;
    to_rows(local_rows, Cp, Cj, Cx);
    const int mloc = local_rows.m;
    // The additional element keeps data() non-null on a rank without rows.
    std::vector<PetscInt> dnz(mloc + 1, 0), onz(mloc + 1, 0);
    for (int i = 0; i < mloc; i++)
        for (PetscInt q = Cp[i]; q < Cp[i + 1]; q++) {
            // PETSc stores the columns a rank owns apart from the rest. If it owns 3 to 5, a row
            // with columns 1, 3, 5, 8 counts 2 in dnz and 2 in onz.
            if (Cj[q] >= p.colBegin && Cj[q] < p.colEnd)
                dnz[i]++;
            else
                onz[i]++;
        }

    PetscCalls call;
    call(MatCreate(comm, &p.A));
    call(MatSetSizes(p.A, mloc, p.colCounts[p.rank], p.m, p.n));
    call(MatSetType(p.A, MATAIJ));
    // MATAIJ turns into the sequential type on one rank and the parallel type on several; the
    // preallocation call for the other type is ignored, so both are made.
    call(MatSeqAIJSetPreallocation(p.A, 0, dnz.data()));
    call(MatMPIAIJSetPreallocation(p.A, 0, dnz.data(), 0, onz.data()));
    // Makes a wrong count an error instead of a slow reallocation.
    call(MatSetOption(p.A, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_TRUE));
    for (int i = 0; i < mloc; i++) {
        // INSERT_VALUES would overwrite a repeated column rather than add to it, which is why
        // to_rows sums duplicates beforehand.
        const PetscInt row = p.rowBegin + i, len = Cp[i + 1] - Cp[i];
        if (len > 0)
            call(MatSetValues(p.A, 1, &row, len, Cj.data() + Cp[i], Cx.data() + Cp[i], INSERT_VALUES));
    }
    // Collective, so ranks that inserted nothing must still get here.
    call(MatAssemblyBegin(p.A, MAT_FINAL_ASSEMBLY));
    call(MatAssemblyEnd(p.A, MAT_FINAL_ASSEMBLY));

    // The second output is the vector laid out like the rows of A, so local element i of b belongs
    // to local row i.
    call(MatCreateVecs(p.A, nullptr, &p.b));
    PetscScalar* bv = nullptr;
    call(VecGetArray(p.b, &bv));
    for (int i = 0; i < mloc; i++) bv[i] = b.data[i];
    call(VecRestoreArray(p.b, &bv));
}

DistributedProblem::~DistributedProblem() = default;

int DistributedProblem::rows() const { return impl_->m; }
int DistributedProblem::cols() const { return impl_->n; }
int DistributedProblem::rowBegin() const { return impl_->rowBegin; }
int DistributedProblem::rowEnd() const { return impl_->rowEnd; }
int DistributedProblem::colBegin() const { return impl_->colBegin; }
int DistributedProblem::colEnd() const { return impl_->colEnd; }
MPI_Comm DistributedProblem::comm() const { return impl_->comm; }

DistributedLsqrResult DistributedProblem::lsqr(DistributedLsqrOptions const& options) const {
    Impl const& p = *impl_;
    require_mpi_running();
    // The length of this rank's slice of x, which may be 0.
    const int nloc = p.colEnd - p.colBegin;
    // A rank without a share of x may leave its starting x empty; all ranks
    // must still take the same path.
    int given = options.x0.data != nullptr ? 1 : 0, anyGiven = 0;
    MPI_Allreduce(&given, &anyGiven, 1, MPI_INT, MPI_MAX, p.comm);
    const bool hasX0 = anyGiven != 0;
    std::string mine;
    if (given && (options.x0.m != nloc || options.x0.n != 1))
        mine = "the starting x is " + std::to_string(options.x0.m) + " x " + std::to_string(options.x0.n) +
               ", this rank's share is " + std::to_string(nloc) + " x 1";
    else if (hasX0 && !given && nloc > 0)
        mine = "no starting x here, while other ranks give theirs";
    std::string common;
    // Written as !(v >= 0) so that NaN is refused along with negative values.
    if (!(options.atol >= 0) || !(options.btol >= 0)) common = "atol and btol must be >= 0";
    agree_or_throw(p.comm, mine, common);

    PetscCalls call;
    DistributedLsqrResult res;
    // Null handles make the cleanup valid from any point: PETSc's destroy calls do nothing on a
    // null handle.
    Vec x = nullptr, x0 = nullptr, diff = nullptr, r = nullptr, g = nullptr;
    KSP ksp = nullptr;
    // Declared after call, so it is destroyed first and the objects are released while the error
    // handler is still in place.
    struct Cleanup {
        Vec *x, *x0, *diff, *r, *g;
        KSP* ksp;
        ~Cleanup() {
            KSPDestroy(ksp);
            VecDestroy(x);
            VecDestroy(x0);
            VecDestroy(diff);
            VecDestroy(r);
            VecDestroy(g);
        }
    } cleanup{&x, &x0, &diff, &r, &g, &ksp};

    call(MatCreateVecs(p.A, &x, &r));
    call(VecDuplicate(x, &g));
    if (hasX0) {
        PetscScalar* xv = nullptr;
        call(VecGetArray(x, &xv));
        for (int j = 0; j < nloc; j++) xv[j] = options.x0.data[j];
        call(VecRestoreArray(x, &xv));
        call(VecDuplicate(x, &x0));
        // KSPSolve overwrites x, so the starting point needs its own copy for the norm of x - x0
        // in the stopping test.
        call(VecCopy(x, x0));
        call(VecDuplicate(x, &diff));
    } else {
        call(VecSet(x, 0.0));
    }

    // r0 = b - A x0 and A^T r0: with either zero, x0 is the answer already
    // (KSPLSQR would divide by ||A^T r0||).
    PetscReal rnorm0 = 0, grad0 = 0;
    call(MatMult(p.A, x, r));
    // VecAYPX computes r = b + (-1) r, turning A x into the residual in place.
    call(VecAYPX(r, -1.0, p.b));
    call(VecNorm(r, NORM_2, &rnorm0));
    if (rnorm0 > 0) {
        call(MatMultTranspose(p.A, r, g));
        call(VecNorm(g, NORM_2, &grad0));
    }

    SolveContext ctx;
    ctx.atol = options.atol;
    ctx.btol = options.btol;
    ctx.bnorm = rnorm0;
    // Without a positive limit a 1000 x 50 problem gets 4 * 1050 + 200 = 4400 steps.
    ctx.iterlim = options.iterlim > 0 ? options.iterlim : 4 * (PetscInt)(p.m + p.n) + 200;
    ctx.x0 = x0;
    ctx.diff = diff;
    ctx.istop = 0;
    ctx.rank = p.rank;
    ctx.monitor = &options.monitor;

    // A NaN or infinity in A, b or x0 shows in r0 or A^T r0 (the norms are
    // collective, so every rank sees it): no iteration, and a NaN x, never
    // a "converged" x0.
    const bool finite = std::isfinite(rnorm0) && std::isfinite(grad0);
    if (!finite) {
        res.reason = KSP_DIVERGED_NANORINF;
        res.r_norm = std::numeric_limits<double>::quiet_NaN();
        res.atr_norm = res.a_norm = res.r_norm;
    } else if (rnorm0 == 0 || grad0 == 0) {
        // Nothing is iterated here: x still holds the start, which is copied out below as the
        // answer.
        res.reason = rnorm0 == 0 ? KSP_CONVERGED_ATOL : KSP_CONVERGED_ATOL_NORMAL;
        res.r_norm = rnorm0;
    } else {
        call(KSPCreate(p.comm, &ksp));
        call(KSPSetOperators(ksp, p.A, p.A));
        call(KSPSetType(ksp, KSPLSQR));
        PC pc;
        call(KSPGetPC(ksp, &pc));
        // Otherwise PETSc would choose a default preconditioner; with none, the norms in the tests
        // are those of A itself.
        call(PCSetType(pc, PCNONE));
        call(KSPSetTolerances(ksp, PETSC_DEFAULT, PETSC_DEFAULT, PETSC_DEFAULT, ctx.iterlim));
        // ctx lives on this stack frame, so no destroy callback is given. This test replaces
        // PETSc's default one, which is why the tolerances above stay at their defaults.
        call(KSPSetConvergenceTest(ksp, lsqr_converged, &ctx, nullptr));
        if (options.monitor) call(KSPMonitorSet(ksp, lsqr_monitor, &ctx, nullptr));
        // Without this flag KSPSolve would clear x and ignore the starting values.
        call(KSPSetInitialGuessNonzero(ksp, hasX0 ? PETSC_TRUE : PETSC_FALSE));
        call(KSPSolve(ksp, p.b, x));
        KSPConvergedReason reason;
        PetscInt its = 0;
        PetscReal rn = 0, arnorm = 0, anorm = 0;
        // Hitting the step limit or a NaN is reported through a negative reason, not by an
        // exception, so the caller has to look at the result.
        call(KSPGetConvergedReason(ksp, &reason));
        call(KSPGetIterationNumber(ksp, &its));
        call(KSPGetResidualNorm(ksp, &rn));
        call(KSPLSQRGetNorms(ksp, &arnorm, &anorm));
        res.reason = reason;
        res.iterations = (int)its;
        res.r_norm = rn;
        res.atr_norm = arnorm;
        res.a_norm = anorm;
        res.istop = ctx.istop;
    }
    // PETSc's name table is offset so that negative reasons are valid indices too.
    res.reason_name = KSPConvergedReasons[res.reason];

    res.x = Matrix(nloc, 1);
    PetscScalar const* xv = nullptr;
    call(VecGetArrayRead(x, &xv));
    for (int j = 0; j < nloc; j++) res.x.data[j] = finite ? xv[j] : std::numeric_limits<double>::quiet_NaN();
    call(VecRestoreArrayRead(x, &xv));
    // Left until the solve and the copy are done, since other ranks share those collective calls.
    // It throws on rank 0 only; the others return their result.
    if (ctx.monitorError) std::rethrow_exception(ctx.monitorError);
    return res;
}

Matrix DistributedProblem::gather(Matrix const& local_x, int root) const {
    Impl const& p = *impl_;
    require_mpi_running();
    const int nloc = p.colEnd - p.colBegin;
    std::string mine;
    // Only the number of values counts, so a row serves as well as a column; null is accepted
    // where the share is empty.
    if ((local_x.data == nullptr && nloc > 0) || (local_x.data && local_x.m * local_x.n != nloc))
        mine = "the slice to gather has " + std::to_string(local_x.data ? local_x.m * local_x.n : 0) +
               " values, this rank's share is " + std::to_string(nloc);
    std::string common;
    if (root >= p.size) common = "gather to rank " + std::to_string(root) + " of " + std::to_string(p.size);
    agree_or_throw(p.comm, mine, common);

    Matrix x;
    // A negative root means every rank gets the full x. With a real root the other ranks return a
    // default-constructed Matrix and pass a null receive buffer, which MPI ignores there.
    if (root < 0 || p.rank == root) x = Matrix(p.n, 1);
    double* out = x.data ? x.data : nullptr;
    if (root < 0)
        MPI_Allgatherv(local_x.data, nloc, MPI_DOUBLE, out, p.colCounts.data(), p.colStarts.data(),
                       MPI_DOUBLE, p.comm);
    else
        MPI_Gatherv(local_x.data, nloc, MPI_DOUBLE, out, p.colCounts.data(), p.colStarts.data(), MPI_DOUBLE,
                    root, p.comm);
    return x;
}

}  // namespace vexo
