// SparseCholesky on CHOLMOD.
//
// CHOLMOD gets the upper triangle of a symmetric matrix of the library's own,
// its pattern built once per pattern of the caller's matrix.  For an SPD A:
// A's upper triangle, duplicates summed, with a map from each caller entry to
// the entry it adds to; a refactor scatters the new values through it.  For
// the normal equations: the upper triangle of J^T J, its pattern from J by
// rows, its values formed per refactor (J^T J is formed once, here, and never
// by the caller); lambda goes to CHOLMOD as its diagonal shift, d onto the
// diagonal.  This is faster than CHOLMOD's own J J^T path, which transposes
// J on every factorisation.
#include <vexo/sparsefactor.h>

#include <cholmod.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "blas_threads.h"
#include "cholesky_inplace.h"
#include "finite.h"

namespace vexo {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

inline size_t sz(int v) { return static_cast<size_t>(v); }

enum class Form { none, symmetric, normal, normal_diagonal };

[[noreturn]] void throw_status(const char* call, int status) {
    if (status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s: CHOLMOD status %d", call, status);
    throw std::runtime_error(buf);
}

}  // namespace

struct SparseCholesky::Impl {
    cholmod_common c;
    cholmod_sparse* A = nullptr;  // the matrix CHOLMOD sees
    cholmod_factor* L = nullptr;
    cholmod_dense* X = nullptr;  // solve2's reused result and workspaces
    cholmod_dense* Y = nullptr;
    cholmod_dense* E = nullptr;
    cholmod_dense* B = nullptr;  // column-major right-hand sides when k > 1
    Method method;
    Form form = Form::none;
    // The pattern analysed: the caller's shape, col_start and row_index.
    int um = 0, un = 0, unnz = 0;
    std::vector<int> ucol, urow;
    std::vector<int> map;  // caller entry -> A->x index (normal forms: rv index), -1 when not read
    // The symmetric form: A is stored permuted, P A P^T with perm[k] the
    // caller's column at position k, so that a refactor does not permute it
    // (CHOLMOD would, into a copy of the matrix, on every one); empty: A is
    // in the caller's order.
    std::vector<int> perm;
    // The normal forms: J by rows (starts, columns, values), the diagonal's
    // positions in A, a dense accumulator of n values.
    std::vector<int> rp, rc, diag;
    std::vector<double> rv, acc;
    int n = 0;  // order of the factor
    long analyses = 0;
    bool usable = false;  // a successful factor is held
    bool finite = true;   // the values factored were finite

    explicit Impl(Method m) : method(m) {
        cholmod_start(&c);
        c.print = 0;
        c.error_handler = nullptr;
        // LL^T also in the simplicial case, so that an indefinite matrix is
        // reported there too (simplicial LDL^T runs through negative pivots).
        c.final_ll = 1;
        // The fill-reducing ordering: the better of AMD and CHOLMOD's nested
        // dissection (METIS on the separators), by the factor's size, on
        // every pattern: on a mesh-like pattern (a sphere pose graph of
        // 15,000 columns) the dissection has 15% less fill and 30% fewer
        // flops than AMD, which CHOLMOD's default would keep.
        c.nmethods = 2;
        c.method[0].ordering = CHOLMOD_AMD;
        c.method[1].ordering = CHOLMOD_NESDIS;
        // CHOLMOD's default supernode amalgamation: the larger one tried
        // before (8, 32, 96; 0.8, 0.3, 0.1) stored 20-40% more of L for no
        // faster refactor once the ordering is the dissection's.
        c.supernodal = m == Method::simplicial   ? CHOLMOD_SIMPLICIAL
                       : m == Method::supernodal ? CHOLMOD_SUPERNODAL
                                                 : CHOLMOD_AUTO;
    }
    ~Impl() {
        cholmod_free_factor(&L, &c);
        cholmod_free_sparse(&A, &c);
        cholmod_free_dense(&X, &c);
        cholmod_free_dense(&Y, &c);
        cholmod_free_dense(&E, &c);
        cholmod_free_dense(&B, &c);
        cholmod_finish(&c);
    }

    bool same_pattern(SparseMatrix const& S, Form f) const {
        return f == form && S.m == um && S.n == un && S.nnz == unnz &&
               std::memcmp(S.col_start, ucol.data(), sizeof(int) * (sz(S.n) + 1)) == 0 &&
               (S.nnz == 0 || std::memcmp(S.row_index, urow.data(), sizeof(int) * sz(S.nnz)) == 0);
    }

    // Builds A's pattern and the map from S's, then analyses it; S's
    // pattern is kept for same_pattern when `keep`.
    void analyse(SparseMatrix const& S, Form f) {
        analyse(S.m, S.n, S.nnz, S.col_start, S.row_index, f, true);
    }
    void analyse(int m, int nc, int nnz, const int* Sp, const int* Si, Form f, bool keep);
    // Stores A as P A P^T for the ordering L has, in the triangle the
    // factor reads, and makes L that of P A P^T in its natural order.
    void prepermute();
    // Scatters S's values (and the extra diagonal) into A and factors it.
    void factor(SparseMatrix const& S, double beta, const double* d);
    // Factors A's values as they stand.
    void factor_values(double beta);
};

void SparseCholesky::Impl::analyse(int m, int nc, int nnz, const int* Sp, const int* Si, Form f, bool keep) {
    usable = false;
    form = Form::none;
    perm.clear();
    ucol.clear();
    urow.clear();
    cholmod_free_factor(&L, &c);
    cholmod_free_sparse(&A, &c);
    map.assign(sz(nnz), -1);
    // A is the n x n upper triangle CHOLMOD factors: of S itself, or of
    // J^T J.  For S, its column lists deduplicated by the last position seen
    // per row within the current column.
    const int acols = nc, arows = nc;
    std::vector<int> pos(sz(arows), -1);
    std::vector<int> Ap(sz(acols) + 1, 0);
    std::vector<int> Ai;
    Ai.reserve(sz(nnz) + sz(nc));
    if (f == Form::symmetric) {
        for (int j = 0; j < nc; j++) {
            Ap[sz(j)] = static_cast<int>(Ai.size());
            for (int k = Sp[j]; k < Sp[j + 1]; k++) {
                int i = Si[k];
                if (i > j) continue;
                int& p = pos[sz(i)];
                if (p < Ap[sz(j)]) {
                    p = static_cast<int>(Ai.size());
                    Ai.push_back(i);
                }
                map[sz(k)] = p;
            }
        }
        Ap[sz(nc)] = static_cast<int>(Ai.size());
    } else {
        // J by rows (rp, rc; the values rv are refreshed per factor through
        // map), then the pattern of the upper triangle of J^T J with the
        // whole diagonal, rows ascending in each column.
        rp.assign(sz(m) + 1, 0);
        for (int k = 0; k < nnz; k++) rp[sz(Si[k]) + 1]++;
        for (int i = 0; i < m; i++) rp[sz(i) + 1] += rp[sz(i)];
        rc.assign(sz(nnz), 0);
        rv.assign(sz(nnz), 0.0);
        {
            std::vector<int> next(rp.begin(), rp.end() - 1);
            for (int j = 0; j < nc; j++)
                for (int k = Sp[j]; k < Sp[j + 1]; k++) {
                    int at = next[sz(Si[k])]++;
                    rc[sz(at)] = j;
                    map[sz(k)] = at;
                }
        }
        std::vector<int> mark(sz(nc), -1);
        diag.assign(sz(nc), 0);
        for (int j = 0; j < nc; j++) {
            const size_t c0 = Ai.size();
            Ap[sz(j)] = static_cast<int>(c0);
            mark[sz(j)] = j;
            Ai.push_back(j);
            for (int k = Sp[j]; k < Sp[j + 1]; k++) {
                const int r = Si[k];
                for (int q = rp[sz(r)]; q < rp[sz(r) + 1]; q++) {
                    const int i = rc[sz(q)];
                    if (i <= j && mark[sz(i)] != j) {
                        mark[sz(i)] = j;
                        Ai.push_back(i);
                    }
                }
            }
            std::sort(Ai.begin() + static_cast<long>(c0), Ai.end());
            diag[sz(j)] = static_cast<int>(Ai.size()) - 1;
        }
        Ap[sz(nc)] = static_cast<int>(Ai.size());
        acc.assign(sz(nc), 0.0);
    }
    const size_t anz = Ai.size();
    A = cholmod_allocate_sparse(sz(arows), sz(acols), anz > 0 ? anz : 1, 1, 1, 1, CHOLMOD_REAL, &c);
    if (!A) throw_status("cholmod_allocate_sparse", c.status);
    // S's rows are non-decreasing within a column by the storage rule, so
    // its deduplicated columns ascend; checked, since CHOLMOD relies on it.
    for (int j = 0; j < nc && A->sorted; j++)
        for (int p = Ap[sz(j)] + 1; p < Ap[sz(j) + 1]; p++)
            if (Ai[sz(p)] <= Ai[sz(p) - 1]) A->sorted = 0;
    std::memcpy(A->p, Ap.data(), sizeof(int) * Ap.size());
    if (anz) std::memcpy(A->i, Ai.data(), sizeof(int) * anz);
    std::memset(A->x, 0, sizeof(double) * (anz > 0 ? anz : 1));
    {
        detail::BlasThreadLimit limit;
        L = cholmod_analyze(A, &c);
    }
    if (!L) throw_status("cholmod_analyze", c.status);
    n = nc;
    if (f == Form::symmetric && n > 0 && L->ordering != CHOLMOD_NATURAL) prepermute();
#if defined(__GLIBC__)
    // The ordering's workspace, freed, stays in the heap (7 MB of a pose
    // graph's 15,000 columns): returned to the system before the factor's
    // values are allocated, so that the solve's peak memory is not both.
    malloc_trim(0);
#endif
    analyses++;
    um = m;
    un = nc;
    unnz = nnz;
    if (!keep) return;
    ucol.assign(Sp, Sp + nc + 1);
    urow.assign(Si, Si + nnz);
    form = f;
}

void SparseCholesky::Impl::prepermute() {
    const bool lower =
        L->is_super;  // the supernodal factor reads the lower triangle, the simplicial the upper
    const int* Perm = static_cast<const int*>(L->Perm);
    perm.assign(Perm, Perm + n);
    std::vector<int> pinv(sz(n));
    for (int k = 0; k < n; k++) pinv[sz(perm[sz(k)])] = k;
    const int* Ap = static_cast<const int*>(A->p);
    const int* Ai = static_cast<const int*>(A->i);
    const size_t anz = sz(Ap[n]);
    // Each entry's place (er, ec) in P A P^T's triangle; then the entries by
    // rows, so that filling the columns in that order sorts them.
    std::vector<int> er(anz), ec(anz), rowStart(sz(n) + 1, 0), colStart(sz(n) + 1, 0);
    for (int j = 0; j < n; j++)
        for (int p = Ap[j]; p < Ap[j + 1]; p++) {
            const int a = pinv[sz(Ai[p])], b = pinv[sz(j)];
            er[sz(p)] = lower ? std::max(a, b) : std::min(a, b);
            ec[sz(p)] = lower ? std::min(a, b) : std::max(a, b);
            rowStart[sz(er[sz(p)]) + 1]++;
            colStart[sz(ec[sz(p)]) + 1]++;
        }
    for (int k = 0; k < n; k++) {
        rowStart[sz(k) + 1] += rowStart[sz(k)];
        colStart[sz(k) + 1] += colStart[sz(k)];
    }
    std::vector<int> byRow(anz);
    for (size_t p = 0; p < anz; p++) byRow[sz(rowStart[sz(er[p])]++)] = static_cast<int>(p);
    std::vector<int>().swap(rowStart);
    cholmod_sparse* T =
        cholmod_allocate_sparse(sz(n), sz(n), anz > 0 ? anz : 1, 1, 1, lower ? -1 : 1, CHOLMOD_REAL, &c);
    if (!T) throw_status("cholmod_allocate_sparse", c.status);
    int* Bp = static_cast<int*>(T->p);
    int* Bi = static_cast<int*>(T->i);
    std::memcpy(Bp, colStart.data(), sizeof(int) * colStart.size());
    std::vector<int> where(anz);  // A's entry -> T's
    for (size_t q = 0; q < anz; q++) {
        const size_t p = sz(byRow[q]);
        const int at = colStart[sz(ec[p])]++;
        Bi[at] = er[p];
        where[p] = at;
    }
    std::memset(T->x, 0, sizeof(double) * (anz > 0 ? anz : 1));
    for (int& k : map)
        if (k >= 0) k = where[sz(k)];
    cholmod_free_sparse(&A, &c);
    A = T;
    // The analysis holds for T in its natural order: its structure is in
    // the permuted indices already (the ordering's postorder included).
    int* LPerm = static_cast<int*>(L->Perm);
    for (int k = 0; k < n; k++) LPerm[k] = k;
    L->ordering = CHOLMOD_NATURAL;
}

void SparseCholesky::Impl::factor(SparseMatrix const& S, double beta, const double* d) {
    usable = false;
    double* x = static_cast<double*>(A->x);
    const int* Ap = static_cast<const int*>(A->p);
    const size_t anz = sz(Ap[A->ncol]);
    if (form == Form::symmetric) {
        std::memset(x, 0, sizeof(double) * anz);
        for (size_t k = 0; k < map.size(); k++)
            if (map[k] >= 0) x[map[k]] += S.values[k];
    } else {
        // Column j of the upper triangle of J^T J: each entry J(r, j) times
        // row r of J left of and at j, accumulated in acc, gathered in the
        // pattern's order.
        for (size_t k = 0; k < map.size(); k++) rv[sz(map[k])] = S.values[k];
        const int* Ai = static_cast<const int*>(A->i);
        const int* Sp = S.col_start;
        const int* Si = S.row_index;
        const double* Sx = S.values;
        double* a = acc.data();
        for (int j = 0; j < n; j++) {
            for (int k = Sp[j]; k < Sp[j + 1]; k++) {
                const double v = Sx[k];
                const int r = Si[k];
                for (int q = rp[sz(r)]; q < rp[sz(r) + 1]; q++) {
                    const int i = rc[sz(q)];
                    if (i <= j) a[i] = a[i] + v * rv[sz(q)];
                }
            }
            for (int p = Ap[j]; p < Ap[j + 1]; p++) {
                x[p] = a[Ai[p]];
                a[Ai[p]] = 0.0;
            }
        }
        if (form == Form::normal_diagonal)
            for (int j = 0; j < n; j++) x[diag[sz(j)]] = x[diag[sz(j)]] + d[j];
    }
    factor_values(beta);
}

void SparseCholesky::Impl::factor_values(double beta) {
    usable = false;
    const double* x = static_cast<const double*>(A->x);
    const size_t anz = sz(static_cast<const int*>(A->p)[A->ncol]);
    finite = detail::all_finite(x, anz) && std::isfinite(beta);
    if (!finite) {
        usable = true;
        return;
    }
    double b[2] = {beta, 0.0};
    int ok;
    {
        detail::BlasThreadLimit limit;
        ok = cholmod_factorize_p(A, b, nullptr, 0, L, &c);
    }
    if (!ok || c.status < 0) throw_status("cholmod_factorize", c.status);
    if (c.status == CHOLMOD_NOT_POSDEF || L->minor < L->n) {
        size_t k = L->minor < L->n ? L->minor : 0;
        int col = static_cast<const int*>(L->Perm)[k];
        if (!perm.empty()) col = perm[sz(col)];
        char buf[128];
        std::snprintf(buf, sizeof buf, "cholmod_factorize: not positive definite at column %d", col);
        throw std::runtime_error(buf);
    }
    usable = true;
}

SparseCholesky::SparseCholesky(Method method) : impl_(new Impl(method)) {}

SparseCholesky::SparseCholesky(SparseMatrix const& A, Method method) : impl_(new Impl(method)) { compute(A); }

SparseCholesky::~SparseCholesky() = default;
SparseCholesky::SparseCholesky(SparseCholesky&& other) noexcept = default;
SparseCholesky& SparseCholesky::operator=(SparseCholesky&& other) noexcept = default;

void SparseCholesky::compute(SparseMatrix const& A) {
    if (!impl_) impl_.reset(new Impl(Method::automatic));
    if (A.m != A.n) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "SparseCholesky::compute: A is %dx%d: needs a square matrix", A.m,
                      A.n);
        throw std::invalid_argument(buf);
    }
    if (!impl_->same_pattern(A, Form::symmetric)) impl_->analyse(A, Form::symmetric);
    impl_->factor(A, 0.0, nullptr);
}

void SparseCholesky::computeNormal(SparseMatrix const& J, double lambda) {
    if (!impl_) impl_.reset(new Impl(Method::automatic));
    if (lambda < 0.0) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "SparseCholesky::computeNormal: lambda is %g: needs lambda >= 0",
                      lambda);
        throw std::invalid_argument(buf);
    }
    if (!impl_->same_pattern(J, Form::normal)) impl_->analyse(J, Form::normal);
    impl_->factor(J, lambda, nullptr);
}

void SparseCholesky::computeNormal(SparseMatrix const& J, Matrix const& d) {
    if (!impl_) impl_.reset(new Impl(Method::automatic));
    if (!((d.m == J.n && d.n == 1) || (d.m == 1 && d.n == J.n)) || (J.n > 0 && !d.data)) {
        char buf[192];
        std::snprintf(buf, sizeof buf,
                      "SparseCholesky::computeNormal: d is %dx%d, J is %dx%d: d needs %d values", d.m, d.n,
                      J.m, J.n, J.n);
        throw std::invalid_argument(buf);
    }
    for (int j = 0; j < J.n; j++)
        if (d.data[j] < 0.0) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "SparseCholesky::computeNormal: d[%d] is %g: needs d >= 0", j,
                          d.data[j]);
            throw std::invalid_argument(buf);
        }
    if (!impl_->same_pattern(J, Form::normal_diagonal)) impl_->analyse(J, Form::normal_diagonal);
    impl_->factor(J, 0.0, d.data);
}

Matrix SparseCholesky::solve(Matrix const& Bm) {
    Impl* p = impl_.get();
    const int n = p ? p->n : 0;
    if (Bm.m != n) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "SparseCholesky::solve: B is %dx%d, A is %dx%d: B needs %d rows", Bm.m,
                      Bm.n, n, n, n);
        throw std::invalid_argument(buf);
    }
    if (!p || !p->usable)
        throw std::logic_error("SparseCholesky::solve: no factor (none computed, or it failed)");
    const int k = Bm.n;
    Matrix Xm(n, k);
    if (sz(n) * sz(k) == 0) return Xm;
    if (!p->finite) {
        Xm.setAll(kNaN);
        return Xm;
    }
    cholmod_common& c = p->c;
    cholmod_dense header;
    cholmod_dense* B;
    if (k == 1 && p->perm.empty()) {
        // A column is its own column-major form: CHOLMOD reads it in place.
        std::memset(&header, 0, sizeof header);
        header.nrow = sz(n);
        header.ncol = 1;
        header.nzmax = sz(n);
        header.d = sz(n);
        header.x = Bm.data;
        header.xtype = CHOLMOD_REAL;
        header.dtype = CHOLMOD_DOUBLE;
        B = &header;
    } else {
        if (!p->B || p->B->ncol != sz(k)) {
            cholmod_free_dense(&p->B, &c);
            p->B = cholmod_allocate_dense(sz(n), sz(k), sz(n), CHOLMOD_REAL, &c);
            if (!p->B) throw_status("cholmod_allocate_dense", c.status);
        }
        // Column-major, and in A's stored order when it is permuted.
        double* b = static_cast<double*>(p->B->x);
        const int* P = p->perm.empty() ? nullptr : p->perm.data();
        for (int i = 0; i < n; i++) {
            const size_t from = sz(P ? P[i] : i) * sz(k);
            for (int j = 0; j < k; j++) b[sz(j) * sz(n) + sz(i)] = Bm.data[from + sz(j)];
        }
        B = p->B;
    }
    int ok;
    {
        detail::BlasThreadLimit limit;
        ok = cholmod_solve2(CHOLMOD_A, p->L, B, nullptr, &p->X, nullptr, &p->Y, &p->E, &c);
    }
    if (!ok) throw_status("cholmod_solve2", c.status);
    const double* x = static_cast<const double*>(p->X->x);
    if (k == 1 && p->perm.empty()) {
        std::memcpy(Xm.data, x, sizeof(double) * sz(n));
    } else {
        const int* P = p->perm.empty() ? nullptr : p->perm.data();
        for (int i = 0; i < n; i++) {
            const size_t to = sz(P ? P[i] : i) * sz(k);
            for (int j = 0; j < k; j++) Xm.data[to + sz(j)] = x[sz(j) * sz(n) + sz(i)];
        }
    }
    return Xm;
}

std::vector<int> detail::CholeskyInPlace::analyse(SparseCholesky& f, int n, int const* colStart,
                                                  int const* rowIndex) {
    if (!f.impl_) f.impl_.reset(new SparseCholesky::Impl(SparseCholesky::Method::automatic));
    SparseCholesky::Impl& p = *f.impl_;
    p.analyse(n, n, colStart[n], colStart, rowIndex, Form::symmetric, false);
    std::vector<int> where;
    where.swap(p.map);
    return where;
}

double* detail::CholeskyInPlace::values(SparseCholesky& f) { return static_cast<double*>(f.impl_->A->x); }

void detail::CholeskyInPlace::factor(SparseCholesky& f) { f.impl_->factor_values(0.0); }

int SparseCholesky::rows() const { return impl_ ? impl_->n : 0; }

long SparseCholesky::analyses() const { return impl_ ? impl_->analyses : 0; }

bool SparseCholesky::supernodal() const { return impl_ && impl_->L && impl_->L->is_super; }

long SparseCholesky::factorNonzeros() const {
    if (!impl_ || !impl_->L) return 0;
    cholmod_factor const* L = impl_->L;
    if (L->is_super) return static_cast<long>(L->xsize);
    if (!L->nz) return 0;
    long total = 0;
    const int* nz = static_cast<const int*>(L->nz);
    for (size_t j = 0; j < L->n; j++) total += nz[j];
    return total;
}

double SparseCholesky::rcond() const {
    if (!impl_ || !impl_->usable) return kNaN;
    if (!impl_->finite) return kNaN;
    if (impl_->n == 0) return 1.0;
    return cholmod_rcond(impl_->L, &impl_->c);
}

}  // namespace vexo
