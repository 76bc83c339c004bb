// Row-distributed sparse least squares on PETSc's KSPLSQR, stopped by the C
// solver's tests (lsqr_step.h) after each iteration.
#include <vexo/mpi.h>

#include <petscksp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "lsqr_step.h"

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

distributed_callback_error::distributed_callback_error(std::string const& message, long iteration,
                                                       std::exception_ptr original)
    : std::runtime_error(message), iteration_(iteration), original_(std::move(original)) {}
distributed_callback_error::~distributed_callback_error() = default;

namespace {

// An int or PetscInt as an index.
template <class T>
std::size_t idx(T i) {
    return static_cast<std::size_t>(i);
}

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
        std::string msg = "PETSc error " + std::to_string(static_cast<int>(ierr));
        if (!rec_.function.empty()) msg += " in " + rec_.function;
        msg += ": ";
        msg += rec_.message.empty() ? (text ? text : "unknown") : rec_.message;
        throw petsc_error(static_cast<int>(ierr), msg);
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
    int size = 1;
    MPI_Comm_size(comm, &size);
    int len = static_cast<int>(mine.size());
    std::vector<int> lens(idx(size)), displs(idx(size));
    MPI_Allgather(&len, 1, MPI_INT, lens.data(), 1, MPI_INT, comm);
    int total = 0;
    for (std::size_t r = 0; r < idx(size); r++) {
        displs[r] = total;
        total += lens[r];
    }
    std::vector<char> all(idx(total > 0 ? total : 1));
    MPI_Allgatherv(mine.data(), len, MPI_CHAR, all.data(), lens.data(), displs.data(), MPI_CHAR, comm);
    std::vector<std::string> out(idx(size));
    for (std::size_t r = 0; r < idx(size); r++) out[r].assign(all.data() + displs[r], idx(lens[r]));
    return out;
}

// Throws distributed_mismatch on every rank when any rank has a complaint.
void agree_or_throw(MPI_Comm comm, std::string const& mine, std::string const& common) {
    int bad = mine.empty() ? 0 : 1, anyBad = 0;
    MPI_Allreduce(&bad, &anyBad, 1, MPI_INT, MPI_MAX, comm);
    if (!anyBad && common.empty()) return;
    std::string msg = "vexo::DistributedProblem: the pieces do not fit together";
    if (!common.empty()) msg += "; " + common;
    if (anyBad) {
        std::vector<std::string> all = all_strings(comm, mine);
        for (std::size_t r = 0; r < all.size(); r++)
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
    std::vector<PetscInt> w(idx(m) + 1, 0);
    for (int k = 0; k < nz; k++) w[idx(Ai[k])]++;
    Cp.assign(idx(m) + 1, 0);
    for (std::size_t i = 0; i < idx(m); i++) Cp[i + 1] = Cp[i] + w[i];
    for (std::size_t i = 0; i < idx(m); i++) w[i] = Cp[i];
    Cj.resize(idx(nz));
    Cx.resize(idx(nz));
    for (int j = 0; j < n; j++)
        for (int p = Ap[j]; p < Ap[j + 1]; p++) {
            const std::size_t q = idx(w[idx(Ai[p])]++);
            Cj[q] = j;
            Cx[q] = Ax[p];
        }
    // Merge repeated columns of a row in place.
    std::size_t out = 0;
    for (std::size_t i = 0; i < idx(m); i++) {
        const std::size_t start = out;
        for (std::size_t q = idx(Cp[i]); q < idx(Cp[i + 1]); q++) {
            if (out > start && Cj[out - 1] == Cj[q]) {
                Cx[out - 1] += Cx[q];
            } else {
                Cj[out] = Cj[q];
                Cx[out] = Cx[q];
                out++;
            }
        }
        Cp[i] = static_cast<PetscInt>(start);
    }
    Cp[idx(m)] = static_cast<PetscInt>(out);
    Cj.resize(out);
    Cx.resize(out);
}

// Every rank's sizes as the constructor shares them: local rows, global
// columns (-1: the piece is bad, its own complaint says why), local columns.
struct RankSizes {
    int m, n, cols;
};

// The totals over the ranks' sizes.
struct Totals {
    long long m = 0, colSum = 0;
    int nmin = std::numeric_limits<int>::max(), nmax = -1, givenCols = 0, evenCols = 0;
};

Totals add_up(std::vector<RankSizes> const& all) {
    Totals t;
    for (RankSizes const& r : all) {
        if (r.n < 0) continue;
        t.m += r.m;
        t.nmin = std::min(t.nmin, r.n);
        t.nmax = std::max(t.nmax, r.n);
        if (r.cols >= 0) {
            t.givenCols++;
            t.colSum += r.cols;
        } else {
            t.evenCols++;
        }
    }
    return t;
}

// What is wrong with the whole, or "".
std::string whole_fault(std::vector<RankSizes> const& all, Totals const& t) {
    if (t.nmax >= 0 && t.nmin != t.nmax) {
        std::string s = "the ranks disagree on the global column count:";
        for (std::size_t r = 0; r < all.size(); r++)
            if (all[r].n >= 0) s += " " + std::to_string(all[r].n) + (r + 1 < all.size() ? "," : "");
        return s + " (rank order)";
    }
    if (t.m > std::numeric_limits<PetscInt>::max())
        return "the local row counts add up to " + std::to_string(t.m) + ", more than PETSc's index holds";
    if (t.nmax == 0 || (t.nmax > 0 && t.m == 0))
        return "the problem is " + std::to_string(t.m) + " x " + std::to_string(t.nmax) +
               "; it needs rows and columns";
    if (t.givenCols > 0 && t.evenCols > 0) return "some ranks give their column share and others do not";
    if (t.givenCols > 0 && t.colSum != t.nmax)
        return "the column shares add up to " + std::to_string(t.colSum) + ", the matrix has " +
               std::to_string(t.nmax) + " columns";
    return "";
}

// A setting as the mismatch text shows it: every digit.
std::string shown(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The settings every rank must agree on, as lsqr() shares them.
struct SharedOptions {
    double atol, btol;
    long iterationLimit;
    int x0Given, callback;
};

// What is wrong with rank r's settings against rank 0's, or "".
std::string option_fault(SharedOptions const& mine, SharedOptions const& ref, bool isRef) {
    std::string s;
    auto field = [&](const char* name, double v, double r) {
        std::string f;
        if (!(std::isfinite(v) && v >= 0))
            f = std::string(name) + " = " + shown(v) + " (must be finite and >= 0)";
        else if (!isRef && v != r)
            f = std::string(name) + " = " + shown(v) + ", rank 0's is " + shown(r);
        if (!f.empty()) s += (s.empty() ? "" : ", ") + f;
    };
    field("atol", mine.atol, ref.atol);
    field("btol", mine.btol, ref.btol);
    if (!isRef && mine.iterationLimit != ref.iterationLimit)
        s += (s.empty() ? "" : ", ") + std::string("iterationLimit = ") +
             std::to_string(mine.iterationLimit) + ", rank 0's is " + std::to_string(ref.iterationLimit);
    return s;
}

// Every rank's root for gather(), checked on every rank alike: below the
// size, and the same as rank 0's (every negative root means all ranks).
std::string root_fault(MPI_Comm comm, int size, int root) {
    const int own = root < 0 ? -1 : root;
    std::vector<int> all(idx(size));
    MPI_Allgather(&own, 1, MPI_INT, all.data(), 1, MPI_INT, comm);
    if (all[0] >= size) return "gather to rank " + std::to_string(all[0]) + " of " + std::to_string(size);
    std::string s;
    for (std::size_t r = 1; r < all.size(); r++)
        if (all[r] != all[0])
            s += "; rank " + std::to_string(r) + " gathers to " +
                 (all[r] < 0 ? std::string("every rank") : "rank " + std::to_string(all[r]));
    if (s.empty()) return "";
    return "the ranks gather to different roots, rank 0 to " +
           (all[0] < 0 ? std::string("every rank") : "rank " + std::to_string(all[0])) + s;
}

// One solve's state inside KSPLSQR's convergence test.
struct SolveContext {
    double atol = 0.0, btol = 0.0, bnorm = 0.0;
    long iterlim = 0;
    Vec x0 = nullptr;    // null when starting from 0
    Vec diff = nullptr;  // x - x0
    int istop = 0;
    double xnorm = 0.0;
    MPI_Comm comm = MPI_COMM_NULL;
    int rank = 0;
    bool callback = false;  // rank 0 has one: every rank takes part in its verdict
    std::function<bool(LsqrProgress const&)> const* fn = nullptr;
    bool threw = false;        // every rank: the callback threw
    long threwAt = 0;          // at this iteration
    std::exception_ptr error;  // rank 0: what it threw
};

// ||x - x0|| (||x|| without a start) of the current iterate.
PetscErrorCode solution_norm(KSP ksp, SolveContext* c, PetscReal* xnorm) {
    Vec x;
    PetscCall(KSPBuildSolution(ksp, nullptr, &x));
    if (c->x0) {
        PetscCall(VecWAXPY(c->diff, -1.0, c->x0, x));
        x = c->diff;
    }
    PetscCall(VecNorm(x, NORM_2, xnorm));
    return 0;
}

// Rank 0 asks the callback; its verdict reaches every rank: 0 go on, 1 stop,
// 2 it threw.
int callback_verdict(SolveContext* c, LsqrProgress const& p) {
    int verdict = 0;
    if (c->rank == 0) {
        try {
            verdict = (*c->fn)(p) ? 0 : 1;
        } catch (...) {
            c->error = std::current_exception();
            verdict = 2;
        }
    }
    MPI_Bcast(&verdict, 1, MPI_INT, 0, c->comm);
    if (verdict == 2) {
        c->threw = true;
        c->threwAt = p.iteration;
    }
    return verdict;
}

KSPConvergedReason petsc_reason(long istop, bool nan) {
    if (nan) return KSP_DIVERGED_NANORINF;
    switch (istop) {
        case 1:
        case 4: return KSP_CONVERGED_RTOL;
        case 2:
        case 5: return KSP_CONVERGED_RTOL_NORMAL;
        case 7: return KSP_DIVERGED_ITS;
        case 8: return KSP_CONVERGED_ITS;
        default: return KSP_CONVERGED_ITERATING;
    }
}

// The C solver's stopping tests, without a condition estimate, then the
// callback's verdict; every rank reaches the same code.
PetscErrorCode lsqr_converged(KSP ksp, PetscInt it, PetscReal rnorm, KSPConvergedReason* reason, void* vctx) {
    SolveContext* c = static_cast<SolveContext*>(vctx);
    *reason = KSP_CONVERGED_ITERATING;
    if (it == 0) return 0;
    PetscReal arnorm = 0, anorm = 0, xnorm = 0;
    PetscCall(KSPLSQRGetNorms(ksp, &arnorm, &anorm));
    PetscCall(solution_norm(ksp, c, &xnorm));
    c->xnorm = xnorm;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const bool anyNan = std::isnan(rnorm) || std::isnan(arnorm) || std::isnan(xnorm);
    long istop = 7;
    if (!anyNan) {
        const LsqrTests t = lsqr_tests(c->atol, c->btol, c->bnorm, rnorm, arnorm, anorm, nan, xnorm);
        istop = lsqr_stop_code(&t, long{it}, c->iterlim, c->atol, 0.0);
    }
    if (c->callback) {
        const LsqrProgress p{long{it}, static_cast<int>(istop), rnorm, arnorm, anorm, nan, xnorm};
        if (callback_verdict(c, p) != 0 && istop == 0) istop = 8;
    }
    c->istop = static_cast<int>(istop);
    *reason = petsc_reason(istop, anyNan);
    return 0;
}

// Every rank throws the same distributed_callback_error, with rank 0's text.
[[noreturn]] void throw_callback_error(SolveContext const& c) {
    std::string what;
    if (c.rank == 0) {
        try {
            std::rethrow_exception(c.error);
        } catch (std::exception const& e) {
            what = e.what();
        } catch (...) {
            what = "an exception that is not a std::exception";
        }
    }
    int len = static_cast<int>(what.size());
    MPI_Bcast(&len, 1, MPI_INT, 0, c.comm);
    what.resize(idx(len));
    MPI_Bcast(&what[0], len, MPI_CHAR, 0, c.comm);
    throw distributed_callback_error("vexo::DistributedProblem::lsqr: the callback threw at iteration " +
                                         std::to_string(c.threwAt) + ": " + what,
                                     c.threwAt, c.rank == 0 ? c.error : nullptr);
}

// The vectors and solver of one lsqr() call, freed on every path.
struct SolveObjects {
    Vec x = nullptr, x0 = nullptr, diff = nullptr, r = nullptr, g = nullptr;
    KSP ksp = nullptr;
    SolveObjects() = default;
    SolveObjects(SolveObjects const&) = delete;
    SolveObjects& operator=(SolveObjects const&) = delete;
    ~SolveObjects() {
        KSPDestroy(&ksp);
        VecDestroy(&x);
        VecDestroy(&x0);
        VecDestroy(&diff);
        VecDestroy(&r);
        VecDestroy(&g);
    }
};

}  // namespace

bool mpiInitialize() {
    PetscBool ready = PETSC_FALSE;
    PetscInitialized(&ready);
    if (ready) return false;
    require_mpi_running();
    int mpiStarted = 0;
    MPI_Initialized(&mpiStarted);
    // A library must not take over the program's signals.
    PetscOptionsSetValue(nullptr, "-no_signal_handler", nullptr);
    PetscErrorCode ierr = PetscInitializeNoArguments();
    if (ierr)
        throw petsc_error(static_cast<int>(ierr), "PETSc error " + std::to_string(static_cast<int>(ierr)) +
                                                      ": PetscInitialize failed");
    if (!mpiStarted) {
        std::atexit(finalize_at_exit);
    } else {
        int key = MPI_KEYVAL_INVALID;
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

    Impl() = default;
    Impl(Impl const&) = delete;
    Impl& operator=(Impl const&) = delete;
    ~Impl() {
        PetscBool done = PETSC_TRUE;
        PetscFinalized(&done);
        if (done) return;  // PETSc has already freed everything
        PetscCalls call;
        VecDestroy(&b);
        MatDestroy(&A);
    }

    int local_col_count() const { return colEnd - colBegin; }

    // The constructor's steps.
    void agree_on_layout(SparseMatrix const& local_rows, Matrix const& b, int local_cols);
    void assemble(SparseMatrix const& local_rows);
    void fill_b(Matrix const& rhs);

    // lsqr()'s steps.
    SharedOptions agree_on_options(DistributedLsqrOptions const& o) const;
    void start(SolveObjects& s, Matrix const& x0, bool hasX0) const;
    void run(SolveObjects& s, SolveContext& ctx, bool hasX0, DistributedLsqrResult& res) const;
    Matrix local_x(Vec x, bool finite) const;
};

// Every rank learns every rank's sizes, so all of them reach one verdict;
// then the row and column ranges.
void DistributedProblem::Impl::agree_on_layout(SparseMatrix const& local_rows, Matrix const& rhs,
                                               int local_cols) {
    const std::string mine = check_piece(local_rows, rhs, local_cols);
    const RankSizes own =
        mine.empty() ? RankSizes{local_rows.m, local_rows.n, local_cols} : RankSizes{0, -1, -2};
    std::vector<RankSizes> all(idx(size));
    MPI_Allgather(&own, 3, MPI_INT, all.data(), 3, MPI_INT, comm);
    const Totals t = add_up(all);
    agree_or_throw(comm, mine, whole_fault(all, t));

    m = static_cast<int>(t.m);
    n = t.nmax;
    colCounts.resize(idx(size));
    colStarts.assign(idx(size) + 1, 0);
    for (std::size_t r = 0; r < idx(size); r++) {
        colCounts[r] = t.givenCols > 0 ? all[r].cols : even_share(n, size, static_cast<int>(r));
        colStarts[r + 1] = colStarts[r] + colCounts[r];
        if (r < idx(rank)) rowBegin += all[r].m;
    }
    rowEnd = rowBegin + local_rows.m;
    colBegin = colStarts[idx(rank)];
    colEnd = colStarts[idx(rank) + 1];
}

// Rows, then per-row counts inside and outside this rank's column range, so
// that the insertion never reallocates; then PETSc's assembly.
void DistributedProblem::Impl::assemble(SparseMatrix const& local_rows) {
    std::vector<PetscInt> Cp, Cj;
    std::vector<PetscScalar> Cx;
    to_rows(local_rows, Cp, Cj, Cx);
    const int mloc = local_rows.m;
    std::vector<PetscInt> dnz(idx(mloc) + 1, 0), onz(idx(mloc) + 1, 0);
    for (std::size_t i = 0; i < idx(mloc); i++)
        for (std::size_t q = idx(Cp[i]); q < idx(Cp[i + 1]); q++) {
            if (Cj[q] >= colBegin && Cj[q] < colEnd)
                dnz[i]++;
            else
                onz[i]++;
        }

    PetscCalls call;
    call(MatCreate(comm, &A));
    call(MatSetSizes(A, mloc, colCounts[idx(rank)], m, n));
    call(MatSetType(A, MATAIJ));
    call(MatSeqAIJSetPreallocation(A, 0, dnz.data()));
    call(MatMPIAIJSetPreallocation(A, 0, dnz.data(), 0, onz.data()));
    call(MatSetOption(A, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_TRUE));
    for (int i = 0; i < mloc; i++) {
        const PetscInt row = rowBegin + i, p0 = Cp[idx(i)], len = Cp[idx(i) + 1] - p0;
        if (len > 0) call(MatSetValues(A, 1, &row, len, Cj.data() + p0, Cx.data() + p0, INSERT_VALUES));
    }
    call(MatAssemblyBegin(A, MAT_FINAL_ASSEMBLY));
    call(MatAssemblyEnd(A, MAT_FINAL_ASSEMBLY));
}

void DistributedProblem::Impl::fill_b(Matrix const& rhs) {
    PetscCalls call;
    call(MatCreateVecs(A, nullptr, &b));
    PetscScalar* bv = nullptr;
    call(VecGetArray(b, &bv));
    for (int i = 0, mloc = rowEnd - rowBegin; i < mloc; i++) bv[i] = rhs.data[i];
    call(VecRestoreArray(b, &bv));
}

DistributedProblem::DistributedProblem(SparseMatrix const& local_rows, Matrix const& b, MPI_Comm comm,
                                       int local_cols)
    : impl_(new Impl) {
    mpiInitialize();
    Impl& p = *impl_;
    p.comm = comm;
    MPI_Comm_rank(comm, &p.rank);
    MPI_Comm_size(comm, &p.size);
    p.agree_on_layout(local_rows, b, local_cols);
    p.assemble(local_rows);
    p.fill_b(b);
}

DistributedProblem::~DistributedProblem() = default;

int DistributedProblem::rows() const { return impl_->m; }
int DistributedProblem::cols() const { return impl_->n; }
int DistributedProblem::rowBegin() const { return impl_->rowBegin; }
int DistributedProblem::rowEnd() const { return impl_->rowEnd; }
int DistributedProblem::colBegin() const { return impl_->colBegin; }
int DistributedProblem::colEnd() const { return impl_->colEnd; }
MPI_Comm DistributedProblem::comm() const { return impl_->comm; }

// One gathering of every rank's settings, one verdict on every rank: a bad
// or differing setting, or a starting x that does not fit, throws the same
// distributed_mismatch everywhere.  Returns rank 0's settings.
SharedOptions DistributedProblem::Impl::agree_on_options(DistributedLsqrOptions const& o) const {
    const int given = o.x0.data != nullptr ? 1 : 0;
    const SharedOptions own{o.atol, o.btol, o.iterationLimit, given, o.callback ? 1 : 0};
    std::vector<SharedOptions> all(idx(size));
    MPI_Allgather(&own, sizeof own, MPI_BYTE, all.data(), sizeof own, MPI_BYTE, comm);
    SharedOptions ref = all[0];
    std::string common;
    for (std::size_t r = 0; r < all.size(); r++) {
        const std::string f = option_fault(all[r], ref, r == 0);
        if (!f.empty())
            common += (common.empty() ? "" : "; ") + std::string("rank ") + std::to_string(r) + ": " + f;
        ref.x0Given = std::max(ref.x0Given, all[r].x0Given);
    }
    if (!common.empty()) common = "the settings differ or are not valid; " + common;
    // A rank without a share of x may leave its starting x empty; all ranks
    // must still take the same path.
    std::string mine;
    const int nloc = local_col_count();
    if (given && (o.x0.m != nloc || o.x0.n != 1))
        mine = "the starting x is " + std::to_string(o.x0.m) + " x " + std::to_string(o.x0.n) +
               ", this rank's share is " + std::to_string(nloc) + " x 1";
    else if (ref.x0Given && !given && nloc > 0)
        mine = "no starting x here, while other ranks give theirs";
    agree_or_throw(comm, mine, common);
    return ref;
}

// x from x0 (or 0), and the vectors the solve needs besides.
void DistributedProblem::Impl::start(SolveObjects& s, Matrix const& x0, bool hasX0) const {
    PetscCalls call;
    call(MatCreateVecs(A, &s.x, &s.r));
    call(VecDuplicate(s.x, &s.g));
    if (!hasX0) {
        call(VecSet(s.x, 0.0));
        return;
    }
    PetscScalar* xv = nullptr;
    call(VecGetArray(s.x, &xv));
    for (int j = 0; j < local_col_count(); j++) xv[j] = x0.data[j];
    call(VecRestoreArray(s.x, &xv));
    call(VecDuplicate(s.x, &s.x0));
    call(VecCopy(s.x, s.x0));
    call(VecDuplicate(s.x, &s.diff));
}

// KSPLSQR from s.x with the tests of ctx, into res.
void DistributedProblem::Impl::run(SolveObjects& s, SolveContext& ctx, bool hasX0,
                                   DistributedLsqrResult& res) const {
    PetscCalls call;
    call(KSPCreate(comm, &s.ksp));
    call(KSPSetOperators(s.ksp, A, A));
    call(KSPSetType(s.ksp, KSPLSQR));
    PC pc;
    call(KSPGetPC(s.ksp, &pc));
    call(PCSetType(pc, PCNONE));
    call(KSPSetTolerances(s.ksp, PETSC_DEFAULT, PETSC_DEFAULT, PETSC_DEFAULT,
                          static_cast<PetscInt>(ctx.iterlim)));
    call(KSPSetConvergenceTest(s.ksp, lsqr_converged, &ctx, nullptr));
    call(KSPSetInitialGuessNonzero(s.ksp, hasX0 ? PETSC_TRUE : PETSC_FALSE));
    call(KSPSolve(s.ksp, b, s.x));
    KSPConvergedReason reason;
    PetscInt its = 0;
    PetscReal rn = 0, arnorm = 0, anorm = 0;
    call(KSPGetConvergedReason(s.ksp, &reason));
    call(KSPGetIterationNumber(s.ksp, &its));
    call(KSPGetResidualNorm(s.ksp, &rn));
    call(KSPLSQRGetNorms(s.ksp, &arnorm, &anorm));
    res.petscReason = reason;
    res.iterations = long{its};
    res.rNorm = rn;
    res.atrNorm = arnorm;
    res.aNorm = anorm;
    res.xNorm = ctx.xnorm;
    res.istop = ctx.istop;
}

// This rank's slice of x, NaN when the input was not finite.
Matrix DistributedProblem::Impl::local_x(Vec x, bool finite) const {
    PetscCalls call;
    Matrix out(local_col_count(), 1);
    PetscScalar const* xv = nullptr;
    call(VecGetArrayRead(x, &xv));
    for (int j = 0; j < local_col_count(); j++)
        out.data[j] = finite ? xv[j] : std::numeric_limits<double>::quiet_NaN();
    call(VecRestoreArrayRead(x, &xv));
    return out;
}

DistributedLsqrResult DistributedProblem::lsqr(DistributedLsqrOptions const& options) const {
    Impl const& p = *impl_;
    require_mpi_running();
    const SharedOptions o = p.agree_on_options(options);
    const bool hasX0 = o.x0Given != 0;

    PetscCalls call;
    SolveObjects s;
    p.start(s, options.x0, hasX0);
    // r0 = b - A x0 and A^T r0: with either zero, x0 is the answer already
    // (KSPLSQR would divide by ||A^T r0||).
    PetscReal rnorm0 = 0, grad0 = 0;
    call(MatMult(p.A, s.x, s.r));
    call(VecAYPX(s.r, -1.0, p.b));
    call(VecNorm(s.r, NORM_2, &rnorm0));
    if (rnorm0 > 0) {
        call(MatMultTranspose(p.A, s.r, s.g));
        call(VecNorm(s.g, NORM_2, &grad0));
    }

    const long dflt = 4 * (long{p.m} + p.n) + 200, cap = std::numeric_limits<PetscInt>::max();
    SolveContext ctx;
    ctx.atol = options.atol;
    ctx.btol = options.btol;
    ctx.bnorm = rnorm0;
    ctx.iterlim = std::min(o.iterationLimit > 0 ? o.iterationLimit : dflt, cap);
    ctx.x0 = s.x0;
    ctx.diff = s.diff;
    ctx.comm = p.comm;
    ctx.rank = p.rank;
    ctx.callback = o.callback != 0;
    ctx.fn = &options.callback;
    DistributedLsqrResult res;
    // A NaN or infinity in A, b or x0 shows in r0 or A^T r0 (the norms are
    // collective, so every rank sees it): no iteration, and a NaN x, never
    // a "converged" x0.
    const bool finite = std::isfinite(rnorm0) && std::isfinite(grad0);
    if (!finite) {
        res.petscReason = KSP_DIVERGED_NANORINF;
        res.istop = 7;
        res.rNorm = res.atrNorm = res.aNorm = res.xNorm = std::numeric_limits<double>::quiet_NaN();
    } else if (rnorm0 == 0 || grad0 == 0) {
        res.petscReason = rnorm0 == 0 ? KSP_CONVERGED_ATOL : KSP_CONVERGED_ATOL_NORMAL;
        res.rNorm = rnorm0;
    } else {
        p.run(s, ctx, hasX0, res);
    }
    if (ctx.threw) throw_callback_error(ctx);
    res.reason = lsqr_stop_text(res.istop);
    res.petscReasonName = KSPConvergedReasons[res.petscReason];
    res.x = p.local_x(s.x, finite);
    return res;
}

Matrix DistributedProblem::gather(Matrix const& local_x, int root) const {
    Impl const& p = *impl_;
    require_mpi_running();
    const int nloc = p.local_col_count();
    std::string mine;
    if ((local_x.data == nullptr && nloc > 0) || (local_x.data && local_x.m * local_x.n != nloc))
        mine = "the slice to gather has " + std::to_string(local_x.data ? local_x.m * local_x.n : 0) +
               " values, this rank's share is " + std::to_string(nloc);
    agree_or_throw(p.comm, mine, root_fault(p.comm, p.size, root));

    Matrix x;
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
