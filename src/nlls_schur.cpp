// Schur-complement linear solvers of the trust-region step.  The columns
// split into eliminated blocks E (no two in one residual block, so JᵀJ is
// block diagonal on them) and the rest F:
//     [A  B] [δe]   [ge]
//     [Bᵀ C] [δf] = [gf],   S = C - Bᵀ A⁻¹ B,   S δf = gf - Bᵀ A⁻¹ ge,
// then δe = A⁻¹ (ge - B δf).  A (per E block) and the F-F blocks of C are
// summed once per Jacobian; B is never stored: its blocks are formed again
// from the Jacobian blocks where they are needed, which costs less than the
// memory they would take (27 doubles per observation in bundle adjustment).
// Every damping inverts the small A blocks, then forms S densely, sparsely
// (into a pattern analysed once per solve) or not at all (conjugate
// gradients on the implicit S, preconditioned by its diagonal blocks).
//
// The work is split over the library's threads without changing a bit: the
// points by ranges (each writes only its own blocks), the reduced system by
// F block columns, each column summing its points' terms in point order, as
// one thread does.  When every E block has 3 coordinates and every F block
// beside them 9 or 6 (bundle adjustment), the kernels run on sizes fixed at
// compile time, the products through <vexo/fixed.h>; otherwise on the same
// loops with sizes read per block.  All storage is sized when the solver is
// made, the per-chunk scratch again only when the thread count grows.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <vexo/fixed.h>
#include <vexo/matrix.h>
#include <vexo/sparsefactor.h>
#include <vexo/sparsematrix.h>

#include "nlls_linear.h"
#include "threads.h"

namespace vexo {
namespace detail {
namespace {

inline std::size_t sz(int i) { return static_cast<std::size_t>(i); }
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// N > 0: a size fixed at compile time; 0: n, read at run time.
template <int N>
inline int dim(int n) {
    return N > 0 ? N : n;
}

// In-place lower Cholesky of the row-major n x n A (its lower triangle);
// false unless every pivot is positive and finite.
template <int N = 0>
bool chol(double* A, int n_) {
    int const n = dim<N>(n_);
    for (int j = 0; j < n; ++j) {
        double* Aj = A + sz(j) * sz(n);
        double d = Aj[j];
        for (int k = 0; k < j; ++k) d -= Aj[k] * Aj[k];
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        double const l = std::sqrt(d);
        Aj[j] = l;
        for (int i = j + 1; i < n; ++i) {
            double* Ai = A + sz(i) * sz(n);
            double s = Ai[j];
            for (int k = 0; k < j; ++k) s -= Ai[k] * Aj[k];
            Ai[j] = s / l;
        }
    }
    return true;
}

// x = (L Lᵀ)⁻¹ x for chol's factor.
template <int N = 0>
void chol_solve(double const* L, int n_, double* x) {
    int const n = dim<N>(n_);
    for (int i = 0; i < n; ++i) {
        double s = x[i];
        double const* Li = L + sz(i) * sz(n);
        for (int k = 0; k < i; ++k) s -= Li[k] * x[k];
        x[i] = s / Li[i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = x[i];
        for (int k = i + 1; k < n; ++k) s -= L[sz(k) * sz(n) + sz(i)] * x[k];
        x[i] = s / L[sz(i) * sz(n) + sz(i)];
    }
}

// chol on the upper triangle: U = Lᵀ in place of the row-major n x n A's
// upper triangle, each element from the same terms in the same order as
// chol's (l_ij = (a_ij - Σ_k<j l_ik l_jk) / l_jj, k ascending), row j of U
// updated by the rows above it along contiguous rows, so that the inner
// loop runs over independent elements.
bool chol_upper(double* A, int n) {
    for (int j = 0; j < n; ++j) {
        double* Uj = A + sz(j) * sz(n);
        for (int k = 0; k < j; ++k) {
            double const* Uk = A + sz(k) * sz(n);
            double const ukj = Uk[j];
            for (int i = j; i < n; ++i) Uj[i] -= Uk[i] * ukj;
        }
        double const d = Uj[j];
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        double const l = std::sqrt(d);
        Uj[j] = l;
        for (int i = j + 1; i < n; ++i) Uj[i] /= l;
    }
    return true;
}

// x = (Uᵀ U)⁻¹ x for chol_upper's factor, chol_solve's order.
void chol_upper_solve(double const* U, int n, double* x) {
    for (int i = 0; i < n; ++i) {
        double s = x[i];
        for (int k = 0; k < i; ++k) s -= U[sz(k) * sz(n) + sz(i)] * x[k];
        x[i] = s / U[sz(i) * sz(n) + sz(i)];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = x[i];
        double const* Ui = U + sz(i) * sz(n);
        for (int k = i + 1; k < n; ++k) s -= Ui[k] * x[k];
        x[i] = s / Ui[i];
    }
}

// r = a b for row-major a (R x C) and b (C x K): element (i, j) is
// a_i0 b_0j + a_i1 b_1j + ..., the order of FixedMatrix's product, which
// computes it when the sizes are fixed.
template <int R, int C, int K>
inline void product(double const* __restrict a, double const* __restrict b, double* __restrict r, int rr,
                    int cc, int kk) {
    if constexpr (R > 0 && C > 0 && K > 0) {
        (void)rr, (void)cc, (void)kk;
        fixed_product<R, C, K>(a, b, r);
    } else {
        for (int i = 0; i < rr; ++i) {
            double const* ai = a + sz(i) * sz(cc);
            double* ri = r + sz(i) * sz(kk);
            double const a0 = ai[0];
            for (int j = 0; j < kk; ++j) ri[j] = a0 * b[j];
            for (int k = 1; k < cc; ++k) {
                double const ak = ai[k];
                double const* bk = b + sz(k) * sz(kk);
                for (int j = 0; j < kk; ++j) ri[j] += ak * bk[j];
            }
        }
    }
}

// P = J1ᵀ J2 for row-major J1 (rows x t1) and J2 (rows x t2): block_gram
// with the sizes fixed where known.  Each term is a product of two Jacobian
// elements, so J2ᵀ J1 holds the same bits transposed.
template <int T1, int T2>
inline void gram(double const* __restrict J1, int t1_, double const* __restrict J2, int t2_, int rows,
                 double* __restrict P) {
    int const t1 = dim<T1>(t1_), t2 = dim<T2>(t2_);
    for (int p = 0; p < t1; ++p)
        for (int q = 0; q < t2; ++q) P[p * t2 + q] = J1[p] * J2[q];
    for (int k = 1; k < rows; ++k) {
        double const* a = J1 + k * t1;
        double const* b = J2 + k * t2;
        for (int p = 0; p < t1; ++p) {
            double const ap = a[p];
            double* Pp = P + p * t2;
            for (int q = 0; q < t2; ++q) Pp[q] += ap * b[q];
        }
    }
}

// The upper triangle (q >= p) of gram(J, t, J, t, rows, P): the lower one
// would hold the same bits.
template <int T>
inline void gram_upper(double const* __restrict J, int t_, int rows, double* __restrict P) {
    int const t = dim<T>(t_);
    for (int p = 0; p < t; ++p)
        for (int q = p; q < t; ++q) P[p * t + q] = J[p] * J[q];
    for (int k = 1; k < rows; ++k) {
        double const* a = J + k * t;
        for (int p = 0; p < t; ++p) {
            double const ap = a[p];
            double* Pp = P + p * t;
            for (int q = p; q < t; ++q) Pp[q] += ap * a[q];
        }
    }
}

enum class Kind { Dense, Sparse, Iterative };
// The sizes the kernels are compiled for: E blocks of 3 and F blocks of 9
// or 6 (BAL cameras, with intrinsics free or held), else any.
enum class Sizes { P3C9, P3C6, Any };

class SchurSolver : public LinearSolver {
public:
    SchurSolver(Evaluator const& ev, Kind kind, std::vector<char> const& eliminate,
                SparseCholesky::Method method, IterativeSettings const& it)
        : ev_(ev), L_(ev.layout()), kind_(kind), it_(it), chol_(method), S_(0, 0, 1), b_(1, 1) {
        build(eliminate);
    }

    void set_jacobian(double const* J, double const* r) override {
        J_ = J;
        switch (sizes_) {
            case Sizes::P3C9: return sum_blocks<3, 9>(r);
            case Sizes::P3C6: return sum_blocks<3, 6>(r);
            default: return sum_blocks<0, 0>(r);
        }
    }

    bool solve(double const* d2, double, double* delta, int* iterations) override {
        *iterations = 1;
        switch (sizes_) {
            case Sizes::P3C9: return solve_sized<3, 9>(d2, delta, iterations);
            case Sizes::P3C6: return solve_sized<3, 6>(d2, delta, iterations);
            default: return solve_sized<0, 0>(d2, delta, iterations);
        }
    }

private:
    // Per Jacobian: A and g_e = -J_eᵀ r per E block; the C blocks and
    // g_f = -J_fᵀ r per F block column; each sum in residual-block order
    // (g as Evaluator::gradient adds it).
    template <int TE, int TF>
    void sum_blocks(double const* r) {
        double const* J = J_;
        long const ne = static_cast<long>(eBlocks_.size()), nfb = static_cast<long>(fBlocks_.size());
        long const chunks = engine_chunks(std::max(ne, nfb), L_.jacSize);
        grow_scratch(chunks);
        parallel_for(0, chunks, 1, [&](long lo, long hi) {
            for (long ch = lo; ch < hi; ++ch) {
                double* P = scratch(ch);
                for (long el = chunk_begin(ch, chunks, ne); el < chunk_begin(ch + 1, chunks, ne); ++el) {
                    std::size_t const e = static_cast<std::size_t>(el);
                    int const be = eBlocks_[e], t = dim<TE>(L_.tangent[sz(be)]);
                    double* A = A0_.data() + aOff_[e];
                    double* g = g_.data() + L_.colOffset[sz(be)];
                    for (int c = 0; c < t; ++c) g[c] = 0.0;
                    for (int k = eResStart_[e]; k < eResStart_[e + 1]; ++k) {
                        double const* Je = J + eResJac_[sz(k)];
                        int const rows = eResRows_[sz(k)];
                        bool const first = k == eResStart_[e];
                        gram<TE, TE>(Je, t, Je, t, rows, first ? A : P);
                        if (!first)
                            for (int m = 0; m < t * t; ++m) A[m] += P[m];
                        add_jt_r<TE>(Je, t, r + eResRow_[sz(k)], rows, g);
                    }
                    for (int c = 0; c < t; ++c) g[c] = -g[c];
                }
                for (long fl = chunk_begin(ch, chunks, nfb); fl < chunk_begin(ch + 1, chunks, nfb); ++fl) {
                    std::size_t const f = static_cast<std::size_t>(fl);
                    int const bf = fBlocks_[f], t2 = dim<TF>(L_.tangent[sz(bf)]);
                    double* g = g_.data() + L_.colOffset[sz(bf)];
                    for (int c = 0; c < t2; ++c) g[c] = 0.0;
                    for (int pk = cpStart_[f]; pk < cpStart_[f + 1]; ++pk) {
                        std::size_t const k = sz(pk);
                        if (c0Off_[k] == kNone) continue;
                        bool const diagonal = sz(pairs_[k].first) == f;
                        int const t1 = diagonal ? t2 : L_.tangent[sz(fBlocks_[sz(pairs_[k].first)])];
                        double* C = C0_.data() + c0Off_[k];
                        for (int m = c0Start_[k]; m < c0Start_[k + 1]; ++m) {
                            std::size_t const um = sz(m);
                            int const rows = c0Rows_[um];
                            if (m + 2 * kAhead < c0Start_[k + 1]) {
                                // One residual of each E block: far apart in J.
                                double const* ahead = J + c0J1_[um + 2 * kAhead];
                                __builtin_prefetch(ahead);
                                __builtin_prefetch(ahead + 8);
                                __builtin_prefetch(ahead + 16);
                                __builtin_prefetch(r + c0Row_[um + 2 * kAhead]);
                            }
                            bool const first = m == c0Start_[k];
                            if (diagonal) {
                                // Every residual of f visits (f, f) once: g_f from it too.
                                gram_upper<TF>(J + c0J1_[um], t2, rows, first ? C : P);
                                if (!first)
                                    for (int p = 0; p < t2; ++p)
                                        for (int q = p; q < t2; ++q) C[p * t2 + q] += P[p * t2 + q];
                                add_jt_r<TF>(J + c0J1_[um], t2, r + c0Row_[um], rows, g);
                                if (m + 1 == c0Start_[k + 1])
                                    for (int p = 0; p < t2; ++p)
                                        for (int q = p + 1; q < t2; ++q) C[q * t2 + p] = C[p * t2 + q];
                                continue;
                            }
                            // Visited as (first, second) or, transposed, the other way.
                            bool const tr = c0Trans_[um] != 0;
                            gram<0, 0>(J + c0J1_[um], tr ? t2 : t1, J + c0J2_[um], tr ? t1 : t2, rows, P);
                            for (int p = 0; p < t1; ++p)
                                for (int q = 0; q < t2; ++q) {
                                    double const v =
                                        tr ? P[sz(q) * sz(t1) + sz(p)] : P[sz(p) * sz(t2) + sz(q)];
                                    double& c = C[sz(p) * sz(t2) + sz(q)];
                                    c = first ? v : c + v;
                                }
                        }
                    }
                    for (int c = 0; c < t2; ++c) g[c] = -g[c];
                }
            }
        });
    }

    // g += Jᵀ r for one residual block's rows x t block, each column's
    // terms summed over the rows first.
    template <int T>
    static void add_jt_r(double const* Jb, int t_, double const* r, int rows, double* g) {
        int const t = dim<T>(t_);
        for (int c = 0; c < t; ++c) {
            double s = Jb[c] * r[0];
            for (int row = 1; row < rows; ++row) s += Jb[row * t + c] * r[row];
            g[c] += s;
        }
    }

    template <int TE, int TF>
    bool solve_sized(double const* d2, double* delta, int* iterations) {
        if (!invert_points<TE>(d2)) return false;
        if (!reduce<TE, TF>(d2)) return false;
        bool const ok = kind_ == Kind::Iterative ? solve_iterative<TE, TF>(d2, iterations) : solve_direct();
        if (!ok) return false;
        for (std::size_t f = 0; f < fBlocks_.size(); ++f) {
            int const b = fBlocks_[f], t = L_.tangent[sz(b)], c = L_.colOffset[sz(b)];
            for (int k = 0; k < t; ++k) delta[c + k] = xf_[sz(fCol_[f] + k)];
        }
        back_substitute<TE, TF>(delta);
        for (int j = 0; j < L_.numCols; ++j)
            if (!std::isfinite(delta[j])) return false;
        return true;
    }

    double* scratch(long chunk) { return scratch_.data() + static_cast<std::size_t>(chunk) * perChunk_; }
    int* marks(long chunk) { return mark_.data() + static_cast<std::size_t>(chunk) * fBlocks_.size(); }
    void grow_scratch(long chunks) {
        std::size_t const n = static_cast<std::size_t>(chunks);
        if (n * perChunk_ > scratch_.size()) scratch_.resize(n * perChunk_);
        if (n * fBlocks_.size() > mark_.size()) mark_.resize(n * fBlocks_.size());
    }

    // A⁻¹ of every E block (A + D, by Cholesky, then t solves) and z_e = A⁻¹ g_e.
    template <int TE>
    bool invert_points(double const* d2) {
        long const ne = static_cast<long>(eBlocks_.size());
        long const chunks = engine_chunks(ne, L_.jacSize);
        grow_scratch(chunks);
        std::atomic<bool> ok{true};
        parallel_for(0, chunks, 1, [&](long lo, long hi) {
            for (long ch = lo; ch < hi; ++ch) {
                double* A = scratch(ch);
                double* col = A + maxTE_ * maxTE_;
                for (long e = chunk_begin(ch, chunks, ne); e < chunk_begin(ch + 1, chunks, ne); ++e) {
                    std::size_t const ue = static_cast<std::size_t>(e);
                    int const b = eBlocks_[ue], t = dim<TE>(L_.tangent[sz(b)]), c = L_.colOffset[sz(b)];
                    double const* A0 = A0_.data() + aOff_[ue];
                    for (int k = 0; k < t * t; ++k) A[k] = A0[k];
                    if (d2)
                        for (int k = 0; k < t; ++k) A[k * t + k] += d2[c + k];
                    if (!chol<TE>(A, t)) {
                        ok.store(false, std::memory_order_relaxed);
                        continue;
                    }
                    double* Ai = Ainv_.data() + aOff_[ue];
                    for (int q = 0; q < t; ++q) {
                        for (int k = 0; k < t; ++k) col[k] = k == q ? 1.0 : 0.0;
                        chol_solve<TE>(A, t, col);
                        for (int k = 0; k < t; ++k) Ai[sz(k) * sz(t) + sz(q)] = col[k];
                    }
                    product<TE, TE, 1>(Ai, g_.data() + c, zE_.data() + c, t, t, 1);
                }
            }
        });
        return ok.load();
    }

    // B_en (te x tf) of neighbour slot n, its residuals in order; tmp: te x tf.
    template <int TE, int TF>
    void slot_block(int n, int te, int tf, double* B, double* tmp) const {
        for (int k = slotStart_[sz(n)]; k < slotStart_[sz(n) + 1]; ++k) {
            bool const first = k == slotStart_[sz(n)];
            gram<TE, TF>(J_ + slotJe_[sz(k)], te, J_ + slotJf_[sz(k)], tf, slotRows_[sz(k)], first ? B : tmp);
            if (!first)
                for (int m = 0; m < dim<TE>(te) * dim<TF>(tf); ++m) B[m] += tmp[m];
        }
    }
    // Its transpose B_enᵀ (tf x te), the same bits.
    template <int TE, int TF>
    void slot_block_t(int n, int te, int tf, double* BT, double* tmp) const {
        for (int k = slotStart_[sz(n)]; k < slotStart_[sz(n) + 1]; ++k) {
            bool const first = k == slotStart_[sz(n)];
            gram<TF, TE>(J_ + slotJf_[sz(k)], tf, J_ + slotJe_[sz(k)], te, slotRows_[sz(k)],
                         first ? BT : tmp);
            if (!first)
                for (int m = 0; m < dim<TE>(te) * dim<TF>(tf); ++m) BT[m] += tmp[m];
        }
    }

    // Column f of the reduced system: rs_f = g_f - Σ_e B_efᵀ z_e and, for the
    // pairs (a, f), S_af = C_af + D_f [a = f] - Σ_e B_eaᵀ A_e⁻¹ B_ef, each
    // summed over the E blocks beside f in their order (only the diagonal
    // pairs, factored for the preconditioner, when iterative).
    template <int TE, int TF>
    bool reduce(double const* d2) {
        long const nfb = static_cast<long>(fBlocks_.size());
        long const chunks = engine_chunks(nfb, L_.jacSize);
        grow_scratch(chunks);
        bool const iterative = kind_ == Kind::Iterative, byColumns = kind_ == Kind::Sparse;
        std::size_t const bs = maxTE_ * maxTF_;
        std::atomic<bool> ok{true};
        parallel_for(0, chunks, 1, [&](long lo, long hi) {
            for (long ch = lo; ch < hi; ++ch) {
                double* B = scratch(ch);
                double* W = B + bs;
                double* BT = W + bs;
                double* G = BT + bs;
                double* WT = G + maxTF_ * maxTF_;
                double* tmp = WT + bs;
                int* mark = marks(ch);
                for (long fl = chunk_begin(ch, chunks, nfb); fl < chunk_begin(ch + 1, chunks, nfb); ++fl) {
                    std::size_t const f = static_cast<std::size_t>(fl);
                    int const bf = fBlocks_[f], tc = dim<TF>(L_.tangent[sz(bf)]), cf = L_.colOffset[sz(bf)];
                    double* rs = rs_.data() + fCol_[f];
                    for (int q = 0; q < tc; ++q) rs[q] = g_[sz(cf + q)];
                    if (kind_ == Kind::Dense) {
                        // This block column of the upper triangle.
                        std::size_t const c0 = sz(fCol_[f]);
                        for (std::size_t i = 0; i < c0 + sz(tc); ++i)
                            std::fill(dense_.data() + i * sz(nf_) + c0,
                                      dense_.data() + i * sz(nf_) + c0 + sz(tc), 0.0);
                    }
                    for (int k = cpStart_[f]; k < cpStart_[f + 1]; ++k) {
                        std::size_t const pk = sz(k);
                        int const a = pairs_[pk].first;
                        mark[a] = k;
                        if (iterative && sz(a) != f) continue;
                        int const ta = L_.tangent[sz(fBlocks_[sz(a)])];
                        double* D = pair_dst(pk);
                        int const rsd = byColumns ? 1 : pairLd_[pk], csd = byColumns ? pairLd_[pk] : 1;
                        double const* C = c0Off_[pk] == kNone ? nullptr : C0_.data() + c0Off_[pk];
                        for (int p = 0; p < ta; ++p)
                            for (int q = 0; q < tc; ++q)
                                D[p * rsd + q * csd] = C ? C[sz(p) * sz(tc) + sz(q)] : 0.0;
                        if (d2 && sz(a) == f)
                            for (int p = 0; p < tc; ++p) D[p * rsd + p * csd] += d2[cf + p];
                    }
                    for (int idx = colStart_[f]; idx < colStart_[f + 1]; ++idx) {
                        if (idx + kAhead < colStart_[f + 1]) prefetch_point(idx + kAhead, iterative);
                        std::size_t const e = sz(colE_[sz(idx)]);
                        int const n = colSlot_[sz(idx)];
                        int const be = eBlocks_[e], te = dim<TE>(L_.tangent[sz(be)]);
                        slot_block<TE, TF>(n, te, tc, B, tmp);
                        // rs_f -= B_efᵀ z_e.
                        double const* z = zE_.data() + L_.colOffset[sz(be)];
                        for (int q = 0; q < tc; ++q) {
                            double s = B[q] * z[0];
                            for (int p = 1; p < te; ++p) s += B[sz(p) * sz(tc) + sz(q)] * z[p];
                            rs[q] -= s;
                        }
                        // W = A⁻¹ B_ef, then S_af -= B_eaᵀ W for the neighbours a <= f:
                        // by rows of S_af (dense, iterative), or by its columns
                        // (sparse, column-major) as Wᵀ B_ea, the same terms.
                        product<TE, TE, TF>(Ainv_.data() + aOff_[e], B, W, te, te, tc);
                        if (byColumns) {
                            for (int p = 0; p < te; ++p)
                                for (int q = 0; q < tc; ++q) WT[q * te + p] = W[p * tc + q];
                        }
                        for (int na = iterative ? n : nbStart_[e]; na <= n; ++na) {
                            int const a = nbF_[sz(na)];
                            int const ta = dim<TF>(L_.tangent[sz(fBlocks_[sz(a)])]);
                            std::size_t const pk = sz(mark[a]);
                            double* __restrict D = pair_dst(pk);
                            int const ld = pairLd_[pk];
                            if (byColumns) {
                                double const* Ba = B;
                                if (na != n) {
                                    slot_block<TE, TF>(na, te, ta, BT, tmp);
                                    Ba = BT;
                                }
                                product<TF, TE, TF>(WT, Ba, G, tc, te, ta);
                                for (int q = 0; q < tc; ++q)
                                    for (int p = 0; p < ta; ++p) D[q * ld + p] -= G[q * ta + p];
                            } else {
                                if (na == n) {
                                    for (int p = 0; p < te; ++p)
                                        for (int q = 0; q < tc; ++q) BT[q * te + p] = B[p * tc + q];
                                } else {
                                    slot_block_t<TE, TF>(na, te, ta, BT, tmp);
                                }
                                product<TF, TE, TF>(BT, W, G, ta, te, tc);
                                for (int p = 0; p < ta; ++p)
                                    for (int q = 0; q < tc; ++q) D[p * ld + q] -= G[p * tc + q];
                            }
                        }
                    }
                    if (iterative && !chol(pair_dst(sz(cpDiag_[f])), tc))
                        ok.store(false, std::memory_order_relaxed);
                }
            }
        });
        return ok.load();
    }

    // The E blocks beside a column come in no order of memory: their
    // Jacobian blocks and A⁻¹ are fetched kAhead entries early.
    static constexpr int kAhead = 4;
    void prefetch_point(int idx, bool diagonalOnly) const {
        std::size_t const e = sz(colE_[sz(idx)]);
        int const n = colSlot_[sz(idx)];
        __builtin_prefetch(Ainv_.data() + aOff_[e]);
        for (int na = diagonalOnly ? n : nbStart_[e]; na <= n; ++na) {
            std::size_t const k = sz(slotStart_[sz(na)]);
            double const* je = J_ + slotJe_[k];
            double const* jf = J_ + slotJf_[k];
            __builtin_prefetch(je);
            __builtin_prefetch(jf);
            __builtin_prefetch(jf + 8);
            __builtin_prefetch(jf + 16);
        }
    }

    double* pair_dst(std::size_t k) {
        double* base = kind_ == Kind::Dense ? dense_.data() : kind_ == Kind::Sparse ? S_.values : pre_.data();
        return base + pairDst_[k];
    }

    // δe = A⁻¹ (g_e - Σ_n B_en δf_n), B_en δf_n as J_eᵀ (J_f δf_n).
    template <int TE, int TF>
    void back_substitute(double* delta) {
        long const ne = static_cast<long>(eBlocks_.size());
        long const chunks = engine_chunks(ne, L_.jacSize);
        grow_scratch(chunks);
        parallel_for(0, chunks, 1, [&](long lo, long hi) {
            for (long ch = lo; ch < hi; ++ch) {
                double* z = scratch(ch);
                double* u = z + maxTE_;
                for (long el = chunk_begin(ch, chunks, ne); el < chunk_begin(ch + 1, chunks, ne); ++el) {
                    std::size_t const e = static_cast<std::size_t>(el);
                    int const be = eBlocks_[e], te = dim<TE>(L_.tangent[sz(be)]), c = L_.colOffset[sz(be)];
                    for (int p = 0; p < te; ++p) z[p] = g_[sz(c + p)];
                    for (int n = nbStart_[e]; n < nbStart_[e + 1]; ++n) {
                        int const f = nbF_[sz(n)];
                        int const tf = dim<TF>(L_.tangent[sz(fBlocks_[sz(f)])]);
                        subtract_jt_j<TE, TF>(n, te, tf, xf_.data() + fCol_[sz(f)], u, z);
                    }
                    product<TE, TE, 1>(Ainv_.data() + aOff_[e], z, delta + c, te, te, 1);
                }
            }
        });
    }

    // z -= Σ_k J_eᵀ (J_f x) over slot n's residuals; u: rows.
    template <int TE, int TF>
    void subtract_jt_j(int n, int te_, int tf_, double const* x, double* u, double* z) const {
        int const te = dim<TE>(te_), tf = dim<TF>(tf_);
        for (int k = slotStart_[sz(n)]; k < slotStart_[sz(n) + 1]; ++k) {
            int const rows = slotRows_[sz(k)];
            double const* Jf = J_ + slotJf_[sz(k)];
            double const* Je = J_ + slotJe_[sz(k)];
            for (int r = 0; r < rows; ++r) {
                double const* Jr = Jf + sz(r) * sz(tf);
                double s = Jr[0] * x[0];
                for (int q = 1; q < tf; ++q) s += Jr[q] * x[q];
                u[r] = s;
            }
            for (int p = 0; p < te; ++p) {
                double s = Je[p] * u[0];
                for (int r = 1; r < rows; ++r) s += Je[sz(r) * sz(te) + sz(p)] * u[r];
                z[p] -= s;
            }
        }
    }
    // y -= Σ_k J_fᵀ (J_e t) over slot n's residuals; u: rows.
    template <int TE, int TF>
    void subtract_jft_je(int n, int te_, int tf_, double const* t, double* u, double* y) const {
        int const te = dim<TE>(te_), tf = dim<TF>(tf_);
        for (int k = slotStart_[sz(n)]; k < slotStart_[sz(n) + 1]; ++k) {
            int const rows = slotRows_[sz(k)];
            double const* Jf = J_ + slotJf_[sz(k)];
            double const* Je = J_ + slotJe_[sz(k)];
            for (int r = 0; r < rows; ++r) {
                double const* Jr = Je + sz(r) * sz(te);
                double s = Jr[0] * t[0];
                for (int p = 1; p < te; ++p) s += Jr[p] * t[p];
                u[r] = s;
            }
            for (int q = 0; q < tf; ++q) {
                double s = Jf[q] * u[0];
                for (int r = 1; r < rows; ++r) s += Jf[sz(r) * sz(tf) + sz(q)] * u[r];
                y[q] -= s;
            }
        }
    }

    bool solve_direct() {
        if (kind_ == Kind::Dense) {
            if (!chol_upper(dense_.data(), nf_)) return false;
            std::copy(rs_.begin(), rs_.end(), xf_.begin());
            chol_upper_solve(dense_.data(), nf_, xf_.data());
            return true;
        }
        double const* v = S_.values;
        for (int k = 0; k < S_.nnz; ++k)
            if (!std::isfinite(v[k])) return false;
        try {
            chol_.compute(S_);
        } catch (std::runtime_error const&) {
            return false;
        }
        for (int j = 0; j < nf_; ++j) b_[j] = rs_[sz(j)];
        Matrix x = chol_.solve(b_);
        for (int j = 0; j < nf_; ++j) xf_[sz(j)] = x[j];
        return true;
    }

    // y = S x without forming S: C x + D x - Σ_e B_eᵀ A_e⁻¹ B_e x, the B
    // products through the Jacobian blocks.  First t_e = A_e⁻¹ B_e x per E
    // block, then each F block's part of y.
    template <int TE, int TF>
    void apply(double const* d2, double const* x, double* y) {
        long const ne = static_cast<long>(eBlocks_.size()), nfb = static_cast<long>(fBlocks_.size());
        long const chunks = engine_chunks(std::max(ne, nfb), L_.jacSize);
        grow_scratch(chunks);
        parallel_for(0, chunks, 1, [&](long lo, long hi) {
            for (long ch = lo; ch < hi; ++ch) {
                double* z = scratch(ch);
                double* u = z + maxTE_;
                for (long el = chunk_begin(ch, chunks, ne); el < chunk_begin(ch + 1, chunks, ne); ++el) {
                    std::size_t const e = static_cast<std::size_t>(el);
                    int const be = eBlocks_[e], te = dim<TE>(L_.tangent[sz(be)]), c = L_.colOffset[sz(be)];
                    // -B_e x, then its negation by A⁻¹ (negation is exact).
                    for (int p = 0; p < te; ++p) z[p] = 0.0;
                    for (int n = nbStart_[e]; n < nbStart_[e + 1]; ++n) {
                        int const f = nbF_[sz(n)];
                        int const tf = dim<TF>(L_.tangent[sz(fBlocks_[sz(f)])]);
                        subtract_jt_j<TE, TF>(n, te, tf, x + fCol_[sz(f)], u, z);
                    }
                    for (int p = 0; p < te; ++p) z[p] = -z[p];
                    product<TE, TE, 1>(Ainv_.data() + aOff_[e], z, tE_.data() + c, te, te, 1);
                }
            }
        });
        // Each thread owns a range of F blocks and walks the E blocks in
        // storage order, so the Jacobian streams instead of being gathered
        // per F block; each y_f still takes its E blocks in E order.
        long const fch = small_blocks() ? chunks : std::min(chunks, static_cast<long>(num_threads()));
        parallel_for(0, fch, 1, [&](long lo, long hi) {
            for (long ch = lo; ch < hi; ++ch) {
                double* u = scratch(ch);
                long const flo = chunk_begin(ch, fch, nfb), fhi = chunk_begin(ch + 1, fch, nfb);
                for (long fl = flo; fl < fhi; ++fl) {
                    std::size_t const f = static_cast<std::size_t>(fl);
                    int const bf = fBlocks_[f], tf = dim<TF>(L_.tangent[sz(bf)]), cf = L_.colOffset[sz(bf)];
                    double* yf = y + fCol_[f];
                    for (int q = 0; q < tf; ++q) yf[q] = 0.0;
                    // C x: the pairs with a C block that f is in, in pair order.
                    for (int k = fpStart_[f]; k < fpStart_[f + 1]; ++k) {
                        std::size_t const pk = sz(fpPair_[sz(k)]);
                        int const f1 = pairs_[pk].first, f2 = pairs_[pk].second;
                        int const t1 = L_.tangent[sz(fBlocks_[sz(f1)])],
                                  t2 = L_.tangent[sz(fBlocks_[sz(f2)])];
                        double const* P = C0_.data() + c0Off_[pk];
                        if (sz(f1) == f) {
                            double const* x2 = x + fCol_[sz(f2)];
                            for (int p = 0; p < t1; ++p)
                                for (int q = 0; q < t2; ++q) yf[p] += P[sz(p) * sz(t2) + sz(q)] * x2[q];
                        }
                        if (sz(f2) == f && f1 != f2) {
                            double const* x1 = x + fCol_[sz(f1)];
                            for (int q = 0; q < t2; ++q)
                                for (int p = 0; p < t1; ++p) yf[q] += P[sz(p) * sz(t2) + sz(q)] * x1[p];
                        }
                    }
                    if (d2)
                        for (int q = 0; q < tf; ++q) yf[q] += d2[cf + q] * x[fCol_[f] + q];
                }
                // - B_efᵀ t_e over the E blocks beside each owned f, in E order.
                for (std::size_t e = 0; e < static_cast<std::size_t>(ne); ++e) {
                    int const be = eBlocks_[e], te = dim<TE>(L_.tangent[sz(be)]);
                    double const* te_x = tE_.data() + L_.colOffset[sz(be)];
                    for (int n = nbStart_[e]; n < nbStart_[e + 1]; ++n) {
                        int const f = nbF_[sz(n)];
                        if (f < flo || f >= fhi) continue;
                        int const tf = dim<TF>(L_.tangent[sz(fBlocks_[sz(f)])]);
                        subtract_jft_je<TE, TF>(n, te, tf, te_x, u, y + fCol_[sz(f)]);
                    }
                }
            }
        });
    }

    // Preconditioned CG on S xf = rs from xf = 0, to |r| <= eta |r0|; the
    // preconditioner's diagonal blocks were factored by reduce.
    template <int TE, int TF>
    bool solve_iterative(double const* d2, int* iterations) {
        auto precondition = [&](double const* r, double* z) {
            for (std::size_t f = 0; f < fBlocks_.size(); ++f) {
                int const t = L_.tangent[sz(fBlocks_[f])];
                std::copy(r + fCol_[f], r + fCol_[f] + t, z + fCol_[f]);
                chol_solve(pre_.data() + pairDst_[sz(cpDiag_[f])], t, z + fCol_[f]);
            }
        };
        auto dot = [&](double const* a, double const* b) {
            double s = 0.0;
            for (int j = 0; j < nf_; ++j) s += a[j] * b[j];
            return s;
        };
        double* x = xf_.data();
        double *r = cgR_.data(), *z = cgZ_.data(), *p = cgP_.data(), *q = cgQ_.data();
        std::fill(x, x + nf_, 0.0);
        std::copy(rs_.begin(), rs_.end(), r);
        double const r0 = std::sqrt(dot(r, r));
        int k = 0;
        if (r0 > 0.0) {
            precondition(r, z);
            std::copy(z, z + nf_, p);
            double rz = dot(r, z);
            for (k = 0; k < it_.maxIterations; ++k) {
                if (k >= it_.minIterations && std::sqrt(dot(r, r)) <= it_.eta * r0) break;
                apply<TE, TF>(d2, p, q);
                double const pq = dot(p, q);
                if (!(pq > 0.0) || !std::isfinite(pq)) {
                    if (k == 0) return false;
                    break;
                }
                double const alpha = rz / pq;
                for (int j = 0; j < nf_; ++j) {
                    x[j] += alpha * p[j];
                    r[j] -= alpha * q[j];
                }
                precondition(r, z);
                double const rz1 = dot(r, z);
                double const beta = rz1 / rz;
                rz = rz1;
                for (int j = 0; j < nf_; ++j) p[j] = z[j] + beta * p[j];
            }
        }
        *iterations = std::max(k, 1);
        return true;
    }

    // One observation of an E block beside an F block, or a pair of F
    // blocks in one residual: where their Jacobian blocks are.
    struct Link {
        int first, second;          // E and F index, or the two F indices (first <= second)
        int jac1, jac2, rows, row;  // row: the residual block's first row
        bool transpose;             // F-F: visited as (second, first)
    };

    void build(std::vector<char> const& eliminate) {
        std::size_t const nb = L_.tangent.size();
        std::vector<int> eIndex(nb, -1), fIndex(nb, -1);
        for (std::size_t b = 0; b < nb; ++b) {
            if (L_.colOffset[b] < 0) continue;
            if (eliminate[b]) {
                eIndex[b] = static_cast<int>(eBlocks_.size());
                eBlocks_.push_back(static_cast<int>(b));
            } else {
                fIndex[b] = static_cast<int>(fBlocks_.size());
                fBlocks_.push_back(static_cast<int>(b));
            }
        }
        std::size_t const ne = eBlocks_.size(), nfb = fBlocks_.size();
        int nf = 0, maxRows = 1;
        for (int b : fBlocks_) {
            fCol_.push_back(nf);
            nf += L_.tangent[sz(b)];
        }
        nf_ = nf;
        for (int b : eBlocks_) maxTE_ = std::max(maxTE_, sz(L_.tangent[sz(b)]));
        for (int b : fBlocks_) maxTF_ = std::max(maxTF_, sz(L_.tangent[sz(b)]));
        std::size_t off = 0;
        for (int b : eBlocks_) {
            aOff_.push_back(off);
            off += sz(L_.tangent[sz(b)]) * sz(L_.tangent[sz(b)]);
        }
        A0_.assign(off, 0.0);
        Ainv_.assign(off, 0.0);
        // Each residual block: its E block's own entry, its E-F links, its F-F links.
        std::vector<Link> ef, ff;
        std::vector<int> eResCount(ne + 1, 0);
        std::vector<int> eOfRes;
        std::vector<int> eResJac, eResRows, eResRow;
        for (std::size_t i = 0; i + 1 < L_.rowOffset.size(); ++i) {
            int const rows = L_.rowOffset[i + 1] - L_.rowOffset[i];
            maxRows = std::max(maxRows, rows);
            int e = -1, je = -1;
            for (int k = L_.entryStart[i]; k < L_.entryStart[i + 1]; ++k) {
                if (L_.entryJac[sz(k)] < 0) continue;
                int const ei = eIndex[sz(L_.entryBlock[sz(k)])];
                if (ei < 0) continue;
                if (e >= 0)
                    throw std::invalid_argument("solve: residual block " + std::to_string(i) +
                                                " joins two eliminated parameter blocks");
                e = ei;
                je = L_.entryJac[sz(k)];
            }
            if (e >= 0) {
                eOfRes.push_back(e);
                eResJac.push_back(je);
                eResRows.push_back(rows);
                eResRow.push_back(L_.rowOffset[i]);
                ++eResCount[sz(e) + 1];
            }
            for (int k1 = L_.entryStart[i]; k1 < L_.entryStart[i + 1]; ++k1) {
                if (L_.entryJac[sz(k1)] < 0) continue;
                int const f1 = fIndex[sz(L_.entryBlock[sz(k1)])];
                if (f1 < 0) continue;
                if (e >= 0) ef.push_back({e, f1, je, L_.entryJac[sz(k1)], rows, L_.rowOffset[i], false});
            }
        }
        for_each_block_pair(L_, [&](std::size_t i, int k1, int k2) {
            int const f1 = fIndex[sz(L_.entryBlock[sz(k1)])], f2 = fIndex[sz(L_.entryBlock[sz(k2)])];
            if (f1 < 0 || f2 < 0) return;
            int const rows = L_.rowOffset[i + 1] - L_.rowOffset[i];
            ff.push_back({std::min(f1, f2), std::max(f1, f2), L_.entryJac[sz(k1)], L_.entryJac[sz(k2)], rows,
                          L_.rowOffset[i], f1 > f2});
        });
        // The E blocks' own residuals, in order.
        for (std::size_t e = 0; e < ne; ++e) eResCount[e + 1] += eResCount[e];
        eResStart_ = eResCount;
        eResJac_.resize(eResJac.size());
        eResRows_.resize(eResJac.size());
        eResRow_.resize(eResJac.size());
        {
            std::vector<int> fill(eResStart_.begin(), eResStart_.end() - 1);
            for (std::size_t k = 0; k < eOfRes.size(); ++k) {
                int const at = fill[sz(eOfRes[k])]++;
                eResJac_[sz(at)] = eResJac[k];
                eResRows_[sz(at)] = eResRows[k];
                eResRow_[sz(at)] = eResRow[k];
            }
        }
        std::vector<int>().swap(eOfRes);
        std::vector<int>().swap(eResJac);
        std::vector<int>().swap(eResRows);
        std::vector<int>().swap(eResRow);
        // The neighbour slots of each E block (its F blocks in order), each
        // with its residuals in order.
        std::stable_sort(ef.begin(), ef.end(), [](Link const& x, Link const& y) {
            return x.first != y.first ? x.first < y.first : x.second < y.second;
        });
        nbStart_.assign(ne + 1, 0);
        slotStart_.push_back(0);
        for (std::size_t k = 0; k < ef.size(); ++k) {
            Link const& l = ef[k];
            if (k == 0 || l.first != ef[k - 1].first || l.second != ef[k - 1].second) {
                if (k > 0) slotStart_.push_back(static_cast<int>(k));
                nbF_.push_back(l.second);
                ++nbStart_[sz(l.first) + 1];
            }
            slotJe_.push_back(l.jac1);
            slotJf_.push_back(l.jac2);
            slotRows_.push_back(l.rows);
        }
        if (!ef.empty()) slotStart_.push_back(static_cast<int>(ef.size()));
        std::vector<Link>().swap(ef);
        for (std::size_t e = 0; e < ne; ++e) nbStart_[e + 1] += nbStart_[e];
        // The E blocks beside each F block, in order, with the slot.
        colStart_.assign(nfb + 1, 0);
        for (int f : nbF_) ++colStart_[sz(f) + 1];
        for (std::size_t f = 0; f < nfb; ++f) colStart_[f + 1] += colStart_[f];
        colE_.resize(nbF_.size());
        colSlot_.resize(nbF_.size());
        {
            std::vector<int> fill(colStart_.begin(), colStart_.end() - 1);
            for (std::size_t e = 0; e < ne; ++e)
                for (int n = nbStart_[e]; n < nbStart_[e + 1]; ++n) {
                    int const at = fill[sz(nbF_[sz(n)])]++;
                    colE_[sz(at)] = static_cast<int>(e);
                    colSlot_[sz(at)] = n;
                }
        }
        // The pairs (a, f), a <= f, of S by column f, rows ascending: the
        // diagonal, the F-F residuals' pairs and (unless iterative, which
        // forms only the diagonal) the pairs of two neighbours of one E block.
        std::stable_sort(ff.begin(), ff.end(), [](Link const& x, Link const& y) {
            return x.second != y.second ? x.second < y.second : x.first < y.first;
        });
        std::vector<int> seen(nfb, -1), rowsOf;
        cpStart_.assign(nfb + 1, 0);
        cpDiag_.assign(nfb, 0);
        std::size_t ffAt = 0, c0 = 0;
        std::vector<int> c0Count;
        for (std::size_t f = 0; f < nfb; ++f) {
            rowsOf.clear();
            auto add = [&](int a) {
                if (seen[sz(a)] != static_cast<int>(f)) {
                    seen[sz(a)] = static_cast<int>(f);
                    rowsOf.push_back(a);
                }
            };
            add(static_cast<int>(f));
            for (std::size_t k = ffAt; k < ff.size() && sz(ff[k].second) == f; ++k) add(ff[k].first);
            if (kind_ != Kind::Iterative)
                for (int idx = colStart_[f]; idx < colStart_[f + 1]; ++idx) {
                    std::size_t const e = sz(colE_[sz(idx)]);
                    for (int n = nbStart_[e]; n <= colSlot_[sz(idx)]; ++n) add(nbF_[sz(n)]);
                }
            std::sort(rowsOf.begin(), rowsOf.end());
            for (int a : rowsOf) {
                seen[sz(a)] = static_cast<int>(pairs_.size());  // the pair's index while in column f
                if (sz(a) == f) cpDiag_[f] = static_cast<int>(pairs_.size());
                pairs_.push_back({a, static_cast<int>(f)});
                c0Off_.push_back(kNone);
                c0Count.push_back(0);
            }
            cpStart_[f + 1] = static_cast<int>(pairs_.size());
            // The C blocks of this column's pairs, their residuals in order.
            for (; ffAt < ff.size() && sz(ff[ffAt].second) == f; ++ffAt) {
                Link const& l = ff[ffAt];
                std::size_t const pk = sz(seen[sz(l.first)]);
                if (c0Off_[pk] == kNone) {
                    c0Off_[pk] = c0;
                    c0 += sz(L_.tangent[sz(fBlocks_[sz(l.first)])]) * sz(L_.tangent[sz(fBlocks_[f])]);
                }
                ++c0Count[pk];
                c0J1_.push_back(l.jac1);
                c0J2_.push_back(l.jac2);
                c0Rows_.push_back(l.rows);
                c0Row_.push_back(l.row);
                c0Trans_.push_back(l.transpose ? 1 : 0);
            }
            for (int a : rowsOf) seen[sz(a)] = static_cast<int>(f);
        }
        std::vector<Link>().swap(ff);
        C0_.assign(c0, 0.0);
        c0Start_.assign(pairs_.size() + 1, 0);
        for (std::size_t k = 0; k < pairs_.size(); ++k) c0Start_[k + 1] = c0Start_[k] + c0Count[k];
        // The pairs with a C block by the F blocks they touch, for S x.
        fpStart_.assign(nfb + 1, 0);
        for (std::size_t k = 0; k < pairs_.size(); ++k)
            if (c0Off_[k] != kNone) {
                ++fpStart_[sz(pairs_[k].first) + 1];
                if (pairs_[k].first != pairs_[k].second) ++fpStart_[sz(pairs_[k].second) + 1];
            }
        for (std::size_t f = 0; f < nfb; ++f) fpStart_[f + 1] += fpStart_[f];
        fpPair_.resize(sz(fpStart_[nfb]));
        {
            std::vector<int> fill(fpStart_.begin(), fpStart_.end() - 1);
            for (std::size_t k = 0; k < pairs_.size(); ++k)
                if (c0Off_[k] != kNone) {
                    fpPair_[sz(fill[sz(pairs_[k].first)]++)] = static_cast<int>(k);
                    if (pairs_[k].first != pairs_[k].second)
                        fpPair_[sz(fill[sz(pairs_[k].second)]++)] = static_cast<int>(k);
                }
        }
        // Where each pair's block of S goes: element (p, q) at p ld + q, or at
        // q ld + p in the sparse kind's columns.
        pairDst_.assign(pairs_.size(), 0);
        pairLd_.assign(pairs_.size(), 1);
        if (kind_ == Kind::Dense) {
            // The upper triangle, row-major, which chol_upper reads.
            dense_.assign(sz(nf) * sz(nf), 0.0);
            for (std::size_t k = 0; k < pairs_.size(); ++k) {
                std::size_t const a = sz(pairs_[k].first), f = sz(pairs_[k].second);
                pairDst_[k] = sz(fCol_[a]) * sz(nf) + sz(fCol_[f]);
                pairLd_[k] = nf;
            }
        } else if (kind_ == Kind::Sparse) {
            build_sparse();
        } else {
            std::size_t poff = 0;
            for (std::size_t f = 0; f < nfb; ++f) {
                int const t = L_.tangent[sz(fBlocks_[f])];
                std::size_t const k = sz(cpDiag_[f]);
                pairDst_[k] = poff;
                pairLd_[k] = t;
                poff += sz(t) * sz(t);
            }
            pre_.assign(poff, 0.0);
            tE_.assign(sz(L_.numCols), 0.0);
            cgR_.resize(sz(nf));
            cgZ_.resize(sz(nf));
            cgP_.resize(sz(nf));
            cgQ_.resize(sz(nf));
        }
        // The kernels' sizes.
        bool p3 = maxTE_ == 3, c9 = true, c6 = true;
        for (int b : eBlocks_) p3 = p3 && L_.tangent[sz(b)] == 3;
        for (int b : fBlocks_) {
            c9 = c9 && L_.tangent[sz(b)] == 9;
            c6 = c6 && L_.tangent[sz(b)] == 6;
        }
        sizes_ = p3 && c9 ? Sizes::P3C9 : p3 && c6 ? Sizes::P3C6 : Sizes::Any;
        std::size_t const mt = std::max(maxTE_, maxTF_);
        perChunk_ = 6 * mt * mt + 2 * mt + 2 * sz(maxRows);
        g_.resize(sz(L_.numCols));
        zE_.assign(sz(L_.numCols), 0.0);
        rs_.resize(sz(nf));
        xf_.resize(sz(nf));
        grow_scratch(1);
    }

    // The upper triangle of S in CSC by block columns; each pair's block at
    // an offset within its block column's scalar columns.
    void build_sparse() {
        std::size_t const nfb = fBlocks_.size();
        std::vector<int> colStart(sz(nf_) + 1, 0), height(nfb, 0), spOff(pairs_.size(), 0);
        for (std::size_t f = 0; f < nfb; ++f) {
            int h = 0;
            for (int k = cpStart_[f]; k < cpStart_[f + 1]; ++k) {
                spOff[sz(k)] = h;
                h += L_.tangent[sz(fBlocks_[sz(pairs_[sz(k)].first)])];
            }
            height[f] = h;
            for (int q = 0; q < L_.tangent[sz(fBlocks_[f])]; ++q) colStart[sz(fCol_[f] + q) + 1] = h;
        }
        for (std::size_t j = 0; j < sz(nf_); ++j) colStart[j + 1] += colStart[j];
        int const nnz = colStart[sz(nf_)];
        S_ = SparseMatrix(nf_, nf_, std::max(nnz, 1));
        for (std::size_t j = 0; j <= sz(nf_); ++j) S_.col_start[j] = colStart[j];
        for (std::size_t f = 0; f < nfb; ++f)
            for (int q = 0; q < L_.tangent[sz(fBlocks_[f])]; ++q) {
                int pos = colStart[sz(fCol_[f] + q)];
                for (int k = cpStart_[f]; k < cpStart_[f + 1]; ++k) {
                    int const a = pairs_[sz(k)].first;
                    for (int p = 0; p < L_.tangent[sz(fBlocks_[sz(a)])]; ++p)
                        S_.row_index[pos++] = fCol_[sz(a)] + p;
                }
            }
        S_.nnz = nnz;
        std::fill(S_.values, S_.values + std::max(nnz, 1), 0.0);
        for (std::size_t f = 0; f < nfb; ++f)
            for (int k = cpStart_[f]; k < cpStart_[f + 1]; ++k) {
                pairDst_[sz(k)] = sz(colStart[sz(fCol_[f])] + spOff[sz(k)]);
                pairLd_[sz(k)] = height[f];
            }
        b_ = Matrix(nf_, 1);
    }

    Evaluator const& ev_;
    EvalLayout const& L_;
    Kind kind_;
    IterativeSettings it_;
    SparseCholesky chol_;
    SparseMatrix S_;
    Matrix b_;
    Sizes sizes_ = Sizes::Any;
    double const* J_ = nullptr;
    int nf_ = 0;
    std::size_t maxTE_ = 1, maxTF_ = 1, perChunk_ = 0;
    std::vector<int> eBlocks_, fBlocks_, fCol_;
    // Per E block: its own residuals, its neighbour slots; per slot: its F
    // block and residuals (the Jacobian blocks of E and F, the rows).
    std::vector<int> eResStart_, eResJac_, eResRows_, eResRow_, nbStart_, nbF_, slotStart_, slotJe_, slotJf_,
        slotRows_;
    // Per F block: the E blocks beside it with their slots; its pairs
    // (column), its diagonal pair, the pairs with a C block it is in.
    std::vector<int> colStart_, colE_, colSlot_, cpStart_, cpDiag_, fpStart_, fpPair_;
    std::vector<std::pair<int, int> > pairs_;
    // Per pair: its C block (kNone: none) and the residuals that make it;
    // where its S block goes.
    std::vector<std::size_t> aOff_, c0Off_, pairDst_;
    std::vector<int> c0Start_, c0J1_, c0J2_, c0Rows_, c0Row_, pairLd_;
    std::vector<char> c0Trans_;
    std::vector<double> A0_, Ainv_, C0_, g_, zE_, tE_, rs_, xf_, dense_, pre_, scratch_;
    std::vector<int> mark_;
    std::vector<double> cgR_, cgZ_, cgP_, cgQ_;
};

}  // namespace

std::vector<char> schur_elimination(Evaluator const& ev, std::vector<double*> const& given) {
    EvalLayout const& L = ev.layout();
    ProblemImpl const& p = ev.problem();
    std::size_t const nb = L.tangent.size();
    std::vector<char> e(nb, 0);
    if (!given.empty()) {
        for (double* x : given) {
            auto it = p.byAddress.find(x);
            if (it == p.byAddress.end())
                throw std::invalid_argument(
                    "solve: an elimination block is not a parameter block of the problem");
            e[sz(it->second->index)] = L.colOffset[sz(it->second->index)] >= 0 ? 1 : 0;
        }
        return e;  // independence is checked when the solver is built
    }
    // Greedy independent set, the blocks of fewest residuals first (the
    // points of bundle adjustment).
    std::vector<int> uses(nb, 0);
    for (std::size_t k = 0; k < L.entryBlock.size(); ++k)
        if (L.entryJac[k] >= 0) ++uses[sz(L.entryBlock[k])];
    std::vector<std::vector<int> > resOf(nb);
    for (std::size_t i = 0; i + 1 < L.rowOffset.size(); ++i)
        for (int k = L.entryStart[i]; k < L.entryStart[i + 1]; ++k)
            if (L.entryJac[sz(k)] >= 0) resOf[sz(L.entryBlock[sz(k)])].push_back(static_cast<int>(i));
    std::vector<int> order;
    for (std::size_t b = 0; b < nb; ++b)
        if (L.colOffset[b] >= 0) order.push_back(static_cast<int>(b));
    std::stable_sort(order.begin(), order.end(), [&](int a, int c) { return uses[sz(a)] < uses[sz(c)]; });
    std::vector<char> blocked(nb, 0);
    for (int b : order) {
        if (blocked[sz(b)]) continue;
        e[sz(b)] = 1;
        for (int i : resOf[sz(b)])
            for (int k = L.entryStart[sz(i)]; k < L.entryStart[sz(i) + 1]; ++k)
                blocked[sz(L.entryBlock[sz(k)])] = 1;
    }
    return e;
}

std::unique_ptr<LinearSolver> make_dense_schur(Evaluator const& ev, std::vector<char> const& eliminate) {
    return std::make_unique<SchurSolver>(ev, Kind::Dense, eliminate, SparseCholesky::Method::automatic,
                                         IterativeSettings());
}
std::unique_ptr<LinearSolver> make_sparse_schur(Evaluator const& ev, std::vector<char> const& eliminate,
                                                SparseCholesky::Method method) {
    return std::make_unique<SchurSolver>(ev, Kind::Sparse, eliminate, method, IterativeSettings());
}
std::unique_ptr<LinearSolver> make_iterative_schur(Evaluator const& ev, std::vector<char> const& eliminate,
                                                   IterativeSettings const& s) {
    return std::make_unique<SchurSolver>(ev, Kind::Iterative, eliminate, SparseCholesky::Method::automatic,
                                         s);
}

}  // namespace detail
}  // namespace vexo
