// Schur-complement linear solvers of the trust-region step.  The columns
// split into eliminated blocks E (no two in one residual block, so JᵀJ is
// block diagonal on them) and the rest F:
//     [A  B] [δe]   [ge]
//     [Bᵀ C] [δf] = [gf],   S = C - Bᵀ A⁻¹ B,   S δf = gf - Bᵀ A⁻¹ ge,
// then δe = A⁻¹ (ge - B δf).  A (per E block), B (per E block and F
// neighbour) and the F-F blocks of C are summed once per Jacobian; every
// damping refactors the small A blocks and forms S densely, sparsely (into a
// pattern analysed once per solve) or not at all (conjugate gradients on
// the implicit S, preconditioned by its diagonal blocks).  All storage is
// sized when the solver is made.
#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <vexo/matrix.h>
#include <vexo/sparsefactor.h>
#include <vexo/sparsematrix.h>

#include "nlls_linear.h"

namespace vexo {
namespace detail {
namespace {

inline std::size_t sz(int i) { return static_cast<std::size_t>(i); }

// In-place lower Cholesky of the row-major n x n A (its lower triangle);
// false unless every pivot is positive and finite.
bool chol(double* A, int n) {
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
void chol_solve(double const* L, int n, double* x) {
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

enum class Kind { Dense, Sparse, Iterative };

class SchurSolver : public LinearSolver {
public:
    SchurSolver(Evaluator const& ev, Kind kind, std::vector<char> const& eliminate,
                SparseCholesky::Method method, IterativeSettings const& it)
        : ev_(ev), L_(ev.layout()), kind_(kind), it_(it), chol_(method), S_(0, 0, 1), b_(1, 1) {
        build(eliminate);
    }

    void set_jacobian(double const* J, double const* r) override {
        // g = -Jᵀ r.
        ev_.gradient(J, r, g_.data());
        for (double& v : g_) v = -v;
        std::fill(A0_.begin(), A0_.end(), 0.0);
        std::fill(B_.begin(), B_.end(), 0.0);
        std::fill(C0_.begin(), C0_.end(), 0.0);
        double* P = P_.data();
        std::size_t task = 0;
        for_each_block_pair(L_, [&](std::size_t i, int e1, int e2) {
            Task const& t = tasks_[task++];
            int const rows = L_.rowOffset[i + 1] - L_.rowOffset[i];
            std::size_t b1 = sz(L_.entryBlock[sz(e1)]), b2 = sz(L_.entryBlock[sz(e2)]);
            int const t1 = L_.tangent[b1], t2 = L_.tangent[b2];
            block_gram(J + L_.entryJac[sz(e1)], t1, J + L_.entryJac[sz(e2)], t2, rows, P);
            double* dst = t.dst == 0 ? A0_.data() : t.dst == 1 ? B_.data() : C0_.data();
            dst += t.offset;
            // Stored as rows of the first kind's block (E first for B).
            if (!t.transpose) {
                for (int k = 0; k < t1 * t2; ++k) dst[k] += P[k];
            } else {
                for (int p = 0; p < t1; ++p)
                    for (int q = 0; q < t2; ++q) dst[sz(q) * sz(t1) + sz(p)] += P[sz(p) * sz(t2) + sz(q)];
            }
        });
    }

    bool solve(double const* d2, double, double* delta, int* iterations) override {
        *iterations = 1;
        // The eliminated blocks' A + D, factored; z_e = A⁻¹ g_e.
        for (std::size_t e = 0; e < eBlocks_.size(); ++e) {
            int const b = eBlocks_[e], t = L_.tangent[sz(b)], c = L_.colOffset[sz(b)];
            double* A = Af_.data() + aOff_[e];
            double const* A0 = A0_.data() + aOff_[e];
            for (int k = 0; k < t * t; ++k) A[k] = A0[k];
            if (d2)
                for (int k = 0; k < t; ++k) A[k * t + k] += d2[c + k];
            if (!chol(A, t)) return false;
        }
        // The reduced right-hand side.
        for (std::size_t f = 0; f < fBlocks_.size(); ++f) {
            int const b = fBlocks_[f], t = L_.tangent[sz(b)], c = L_.colOffset[sz(b)];
            for (int k = 0; k < t; ++k) rs_[sz(fCol_[f] + k)] = g_[sz(c + k)];
        }
        for (std::size_t e = 0; e < eBlocks_.size(); ++e) {
            int const b = eBlocks_[e], t = L_.tangent[sz(b)], c = L_.colOffset[sz(b)];
            double* z = w_.data();
            for (int k = 0; k < t; ++k) z[k] = g_[sz(c + k)];
            chol_solve(Af_.data() + aOff_[e], t, z);
            for (int n = nbStart_[e]; n < nbStart_[e + 1]; ++n) {
                int const f = nbF_[sz(n)], tf = L_.tangent[sz(fBlocks_[sz(f)])];
                double const* Bn = B_.data() + nbOff_[sz(n)];  // t x tf
                double* out = rs_.data() + fCol_[sz(f)];
                for (int q = 0; q < tf; ++q) {
                    double s = 0.0;
                    for (int p = 0; p < t; ++p) s += Bn[sz(p) * sz(tf) + sz(q)] * z[p];
                    out[q] -= s;
                }
            }
        }
        bool ok = kind_ == Kind::Iterative ? solve_iterative(d2, iterations) : solve_direct(d2);
        if (!ok) return false;
        // Back-substitution, and δ in the layout's columns.
        for (std::size_t f = 0; f < fBlocks_.size(); ++f) {
            int const b = fBlocks_[f], t = L_.tangent[sz(b)], c = L_.colOffset[sz(b)];
            for (int k = 0; k < t; ++k) delta[c + k] = xf_[sz(fCol_[f] + k)];
        }
        for (std::size_t e = 0; e < eBlocks_.size(); ++e) {
            int const b = eBlocks_[e], t = L_.tangent[sz(b)], c = L_.colOffset[sz(b)];
            double* z = w_.data();
            for (int k = 0; k < t; ++k) z[k] = g_[sz(c + k)];
            for (int n = nbStart_[e]; n < nbStart_[e + 1]; ++n) {
                int const f = nbF_[sz(n)], tf = L_.tangent[sz(fBlocks_[sz(f)])];
                double const* Bn = B_.data() + nbOff_[sz(n)];
                double const* x = xf_.data() + fCol_[sz(f)];
                for (int p = 0; p < t; ++p) {
                    double s = 0.0;
                    for (int q = 0; q < tf; ++q) s += Bn[sz(p) * sz(tf) + sz(q)] * x[q];
                    z[p] -= s;
                }
            }
            chol_solve(Af_.data() + aOff_[e], t, z);
            for (int k = 0; k < t; ++k) delta[c + k] = z[k];
        }
        for (int j = 0; j < L_.numCols; ++j)
            if (!std::isfinite(delta[j])) return false;
        return true;
    }

private:
    // Where one visited Jacobian pair is summed: dst 0 = A0 (E diagonal), 1 =
    // B (E row, F column), 2 = C0 (F-F pair), at offset; transpose when the
    // pair came in the other order.
    struct Task {
        int dst;
        std::size_t offset;
        bool transpose;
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
        int nf = 0, maxT = 1;
        for (int b : fBlocks_) {
            fCol_.push_back(nf);
            nf += L_.tangent[sz(b)];
        }
        nf_ = nf;
        for (std::size_t b = 0; b < nb; ++b) maxT = std::max(maxT, L_.tangent[b]);
        std::size_t off = 0;
        for (int b : eBlocks_) {
            aOff_.push_back(off);
            off += sz(L_.tangent[sz(b)]) * sz(L_.tangent[sz(b)]);
        }
        A0_.assign(off, 0.0);
        Af_.assign(off, 0.0);
        // The F neighbours of each E block and the F-F pairs of S (by reduced
        // block index, first <= second), each pair's block stored t1 x t2.
        std::vector<std::vector<int> > nbr(eBlocks_.size());
        std::map<std::pair<int, int>, std::size_t> pairAt;
        auto add_pair = [&](int f1, int f2) {
            if (f1 > f2) std::swap(f1, f2);
            auto ins = pairAt.emplace(std::make_pair(f1, f2), 0);
            if (ins.second) pairs_.push_back({f1, f2});
        };
        for (std::size_t f = 0; f < fBlocks_.size(); ++f) add_pair(static_cast<int>(f), static_cast<int>(f));
        for (std::size_t i = 0; i + 1 < L_.rowOffset.size(); ++i) {
            int e = -1;
            for (int k = L_.entryStart[i]; k < L_.entryStart[i + 1]; ++k) {
                if (L_.entryJac[sz(k)] < 0) continue;
                int const ei = eIndex[sz(L_.entryBlock[sz(k)])];
                if (ei < 0) continue;
                if (e >= 0)
                    throw std::invalid_argument("solve: residual block " + std::to_string(i) +
                                                " joins two eliminated parameter blocks");
                e = ei;
            }
            for (int k1 = L_.entryStart[i]; k1 < L_.entryStart[i + 1]; ++k1) {
                if (L_.entryJac[sz(k1)] < 0) continue;
                int const f1 = fIndex[sz(L_.entryBlock[sz(k1)])];
                if (f1 < 0) continue;
                if (e >= 0) nbr[sz(e)].push_back(f1);
                for (int k2 = L_.entryStart[i]; k2 < L_.entryStart[i + 1]; ++k2) {
                    if (L_.entryJac[sz(k2)] < 0) continue;
                    int const f2 = fIndex[sz(L_.entryBlock[sz(k2)])];
                    if (f2 >= 0) add_pair(f1, f2);
                }
            }
        }
        nbStart_.push_back(0);
        std::size_t boff = 0;
        for (std::size_t e = 0; e < eBlocks_.size(); ++e) {
            std::vector<int>& v = nbr[e];
            std::sort(v.begin(), v.end());
            v.erase(std::unique(v.begin(), v.end()), v.end());
            int const te = L_.tangent[sz(eBlocks_[e])];
            for (int f : v) {
                nbF_.push_back(f);
                nbOff_.push_back(boff);
                boff += sz(te) * sz(L_.tangent[sz(fBlocks_[sz(f)])]);
            }
            nbStart_.push_back(static_cast<int>(nbF_.size()));
            for (std::size_t a = 0; a < v.size(); ++a)
                for (std::size_t c = a; c < v.size(); ++c) add_pair(v[a], v[c]);
        }
        B_.assign(boff, 0.0);
        // Storage of the pairs; C0 holds the F-F sums of J, S the reduced blocks.
        std::size_t poff = 0;
        for (std::size_t k = 0; k < pairs_.size(); ++k) {
            pairAt[pairs_[k]] = k;
            pairOff_.push_back(poff);
            poff += sz(L_.tangent[sz(fBlocks_[sz(pairs_[k].first)])]) *
                    sz(L_.tangent[sz(fBlocks_[sz(pairs_[k].second)])]);
        }
        C0_.assign(poff, 0.0);
        Sp_.assign(poff, 0.0);
        // The Schur updates of each E block: (neighbour a, neighbour c, pair).
        for (std::size_t e = 0; e < eBlocks_.size(); ++e)
            for (int a = nbStart_[e]; a < nbStart_[e + 1]; ++a)
                for (int c = a; c < nbStart_[e + 1]; ++c) {
                    if (kind_ == Kind::Iterative && a != c) continue;
                    updPair_.push_back(pairAt[{nbF_[sz(a)], nbF_[sz(c)]}]);
                }
        // The visiting tasks of set_jacobian.
        for_each_block_pair(L_, [&](std::size_t, int e1, int e2) {
            std::size_t b1 = sz(L_.entryBlock[sz(e1)]), b2 = sz(L_.entryBlock[sz(e2)]);
            Task t{0, 0, false};
            if (eIndex[b1] >= 0 && eIndex[b2] >= 0) {
                t = {0, aOff_[sz(eIndex[b1])], false};  // b1 == b2
            } else if (eIndex[b1] >= 0) {
                t = {1, b_offset(eIndex[b1], fIndex[b2]), false};
            } else if (eIndex[b2] >= 0) {
                t = {1, b_offset(eIndex[b2], fIndex[b1]), true};
            } else {
                int f1 = fIndex[b1], f2 = fIndex[b2];
                t = {2, pairOff_[pairAt[{std::min(f1, f2), std::max(f1, f2)}]], f1 > f2};
            }
            tasks_.push_back(t);
        });
        P_.resize(sz(maxT) * sz(maxT));
        W_.resize(sz(maxT) * sz(maxT) * sz(std::max(1, max_neighbours())));
        w_.resize(sz(maxT));
        Ainv_.resize(sz(maxT) * sz(maxT));
        g_.resize(sz(L_.numCols));
        rs_.resize(sz(nf));
        xf_.resize(sz(nf));
        if (kind_ == Kind::Dense) dense_.resize(sz(nf) * sz(nf));
        if (kind_ == Kind::Sparse) build_sparse();
        if (kind_ == Kind::Iterative) {
            pre_.resize(fBlocks_.size() * sz(maxT) * sz(maxT));
            cgR_.resize(sz(nf));
            cgZ_.resize(sz(nf));
            cgP_.resize(sz(nf));
            cgQ_.resize(sz(nf));
        }
    }

    // The offset of B_ef among e's neighbours (a short sorted run).
    std::size_t b_offset(int e, int f) const {
        auto const first = nbF_.begin() + nbStart_[sz(e)], last = nbF_.begin() + nbStart_[sz(e) + 1];
        return nbOff_[static_cast<std::size_t>(std::lower_bound(first, last, f) - nbF_.begin())];
    }

    int max_neighbours() const {
        int m = 0;
        for (std::size_t e = 0; e + 1 < nbStart_.size(); ++e) m = std::max(m, nbStart_[e + 1] - nbStart_[e]);
        return m;
    }

    // The upper triangle of S in CSC by block columns; each pair's block at
    // an offset within its block column's scalar columns.
    void build_sparse() {
        std::vector<std::vector<std::pair<int, std::size_t> > > rowsOf(fBlocks_.size());
        for (std::size_t k = 0; k < pairs_.size(); ++k)
            rowsOf[sz(pairs_[k].second)].push_back({pairs_[k].first, k});
        std::vector<int> colStart(sz(nf_) + 1, 0);
        spOff_.assign(pairs_.size(), 0);
        for (std::size_t f = 0; f < fBlocks_.size(); ++f) {
            auto& rows = rowsOf[f];
            std::sort(rows.begin(), rows.end());
            int h = 0;
            for (auto const& rk : rows) {
                spOff_[rk.second] = h;
                h += L_.tangent[sz(fBlocks_[sz(rk.first)])];
            }
            for (int q = 0; q < L_.tangent[sz(fBlocks_[f])]; ++q) colStart[sz(fCol_[f] + q) + 1] = h;
        }
        for (std::size_t j = 0; j < sz(nf_); ++j) colStart[j + 1] += colStart[j];
        int const nnz = colStart[sz(nf_)];
        S_ = SparseMatrix(nf_, nf_, std::max(nnz, 1));
        for (std::size_t j = 0; j <= sz(nf_); ++j) S_.col_start[j] = colStart[j];
        for (std::size_t f = 0; f < fBlocks_.size(); ++f)
            for (int q = 0; q < L_.tangent[sz(fBlocks_[f])]; ++q) {
                int pos = colStart[sz(fCol_[f] + q)];
                for (auto const& rk : rowsOf[f])
                    for (int p = 0; p < L_.tangent[sz(fBlocks_[sz(rk.first)])]; ++p)
                        S_.row_index[pos++] = fCol_[sz(rk.first)] + p;
            }
        S_.nnz = nnz;
        b_ = Matrix(nf_, 1);
    }

    // Sp = C0 + D_f - Σ_e B_eᵀ A_e⁻¹ B_e over the pairs (the diagonal pairs
    // only when iterative).
    void form_pairs(double const* d2) {
        std::copy(C0_.begin(), C0_.end(), Sp_.begin());
        if (d2)
            for (std::size_t f = 0; f < fBlocks_.size(); ++f) {
                int const b = fBlocks_[f], t = L_.tangent[sz(b)], c = L_.colOffset[sz(b)];
                double* D = Sp_.data() + pairOff_[f];  // pair f is (f, f)
                for (int k = 0; k < t; ++k) D[k * t + k] += d2[c + k];
            }
        std::size_t u = 0;
        for (std::size_t e = 0; e < eBlocks_.size(); ++e) {
            int const te = L_.tangent[sz(eBlocks_[e])];
            double const* Ae = Af_.data() + aOff_[e];
            // A⁻¹ once (t solves), then W_n = A⁻¹ B_n, te x tf row-major.
            double* Ai = Ainv_.data();
            for (int q = 0; q < te; ++q) {
                double* col = w_.data();
                for (int k = 0; k < te; ++k) col[k] = k == q ? 1.0 : 0.0;
                chol_solve(Ae, te, col);
                for (int k = 0; k < te; ++k) Ai[sz(k) * sz(te) + sz(q)] = col[k];
            }
            std::size_t woff = 0;
            for (int n = nbStart_[e]; n < nbStart_[e + 1]; ++n) {
                int const tf = L_.tangent[sz(fBlocks_[sz(nbF_[sz(n)])])];
                double const* Bn = B_.data() + nbOff_[sz(n)];
                double* Wn = W_.data() + woff;
                for (int p = 0; p < te; ++p) {
                    double* Wp = Wn + sz(p) * sz(tf);
                    double const a0 = Ai[sz(p) * sz(te)];
                    for (int q = 0; q < tf; ++q) Wp[q] = a0 * Bn[q];
                    for (int k = 1; k < te; ++k) {
                        double const a = Ai[sz(p) * sz(te) + sz(k)];
                        double const* Bk = Bn + sz(k) * sz(tf);
                        for (int q = 0; q < tf; ++q) Wp[q] += a * Bk[q];
                    }
                }
                woff += sz(tf) * sz(te);
            }
            std::size_t wa = 0;
            for (int a = nbStart_[e]; a < nbStart_[e + 1]; ++a) {
                int const ta = L_.tangent[sz(fBlocks_[sz(nbF_[sz(a)])])];
                double const* Ba = B_.data() + nbOff_[sz(a)];
                std::size_t wc = wa;
                for (int c = a; c < nbStart_[e + 1]; ++c) {
                    int const tc = L_.tangent[sz(fBlocks_[sz(nbF_[sz(c)])])];
                    if (kind_ != Kind::Iterative || a == c) {
                        // S_ac -= B_aᵀ W_c, summed over k in order.
                        double* Sb = Sp_.data() + pairOff_[updPair_[u++]];
                        double const* Wc = W_.data() + wc;
                        double* G = P_.data();
                        for (int p = 0; p < ta; ++p) {
                            double const b0 = Ba[sz(p)];
                            for (int q = 0; q < tc; ++q) G[sz(p) * sz(tc) + sz(q)] = b0 * Wc[q];
                        }
                        for (int k = 1; k < te; ++k) {
                            double const* Bk = Ba + sz(k) * sz(ta);
                            double const* Wk = Wc + sz(k) * sz(tc);
                            for (int p = 0; p < ta; ++p) {
                                double const b = Bk[p];
                                double* Gp = G + sz(p) * sz(tc);
                                for (int q = 0; q < tc; ++q) Gp[q] += b * Wk[q];
                            }
                        }
                        for (int k = 0; k < ta * tc; ++k) Sb[k] -= G[k];
                    }
                    wc += sz(tc) * sz(te);
                }
                wa += sz(ta) * sz(te);
            }
        }
    }

    bool solve_direct(double const* d2) {
        form_pairs(d2);
        if (kind_ == Kind::Dense) {
            std::fill(dense_.begin(), dense_.end(), 0.0);
            for (std::size_t k = 0; k < pairs_.size(); ++k) {
                int const f1 = pairs_[k].first, f2 = pairs_[k].second;
                int const t1 = L_.tangent[sz(fBlocks_[sz(f1)])], t2 = L_.tangent[sz(fBlocks_[sz(f2)])];
                double const* P = Sp_.data() + pairOff_[k];
                for (int p = 0; p < t1; ++p)
                    for (int q = 0; q < t2; ++q) {
                        std::size_t const i = sz(fCol_[sz(f1)] + p), j = sz(fCol_[sz(f2)] + q);
                        // The lower triangle, which chol reads.
                        if (i >= j)
                            dense_[i * sz(nf_) + j] = P[sz(p) * sz(t2) + sz(q)];
                        else
                            dense_[j * sz(nf_) + i] = P[sz(p) * sz(t2) + sz(q)];
                    }
            }
            if (!chol(dense_.data(), nf_)) return false;
            std::copy(rs_.begin(), rs_.end(), xf_.begin());
            chol_solve(dense_.data(), nf_, xf_.data());
            return true;
        }
        double* v = S_.values;
        for (std::size_t k = 0; k < pairs_.size(); ++k) {
            int const f1 = pairs_[k].first, f2 = pairs_[k].second;
            int const t1 = L_.tangent[sz(fBlocks_[sz(f1)])], t2 = L_.tangent[sz(fBlocks_[sz(f2)])];
            double const* P = Sp_.data() + pairOff_[k];
            for (int q = 0; q < t2; ++q) {
                double* col = v + S_.col_start[fCol_[sz(f2)] + q] + spOff_[k];
                for (int p = 0; p < t1; ++p) col[p] = P[sz(p) * sz(t2) + sz(q)];
            }
        }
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

    // y = S x without forming S: C x + D x - Σ_e B_eᵀ A_e⁻¹ B_e x.
    void apply(double const* d2, double const* x, double* y) {
        std::fill(y, y + nf_, 0.0);
        for (std::size_t k = 0; k < pairs_.size(); ++k) {
            int const f1 = pairs_[k].first, f2 = pairs_[k].second;
            int const t1 = L_.tangent[sz(fBlocks_[sz(f1)])], t2 = L_.tangent[sz(fBlocks_[sz(f2)])];
            double const* P = C0_.data() + pairOff_[k];
            double const* x1 = x + fCol_[sz(f1)];
            double const* x2 = x + fCol_[sz(f2)];
            double* y1 = y + fCol_[sz(f1)];
            double* y2 = y + fCol_[sz(f2)];
            for (int p = 0; p < t1; ++p)
                for (int q = 0; q < t2; ++q) y1[p] += P[sz(p) * sz(t2) + sz(q)] * x2[q];
            if (f1 != f2)
                for (int q = 0; q < t2; ++q)
                    for (int p = 0; p < t1; ++p) y2[q] += P[sz(p) * sz(t2) + sz(q)] * x1[p];
        }
        if (d2)
            for (std::size_t f = 0; f < fBlocks_.size(); ++f) {
                int const b = fBlocks_[f], t = L_.tangent[sz(b)], c = L_.colOffset[sz(b)];
                for (int k = 0; k < t; ++k) y[fCol_[f] + k] += d2[c + k] * x[fCol_[f] + k];
            }
        for (std::size_t e = 0; e < eBlocks_.size(); ++e) {
            int const te = L_.tangent[sz(eBlocks_[e])];
            double* z = w_.data();
            std::fill(z, z + te, 0.0);
            for (int n = nbStart_[e]; n < nbStart_[e + 1]; ++n) {
                int const f = nbF_[sz(n)], tf = L_.tangent[sz(fBlocks_[sz(f)])];
                double const* Bn = B_.data() + nbOff_[sz(n)];
                double const* xn = x + fCol_[sz(f)];
                for (int p = 0; p < te; ++p)
                    for (int q = 0; q < tf; ++q) z[p] += Bn[sz(p) * sz(tf) + sz(q)] * xn[q];
            }
            chol_solve(Af_.data() + aOff_[e], te, z);
            for (int n = nbStart_[e]; n < nbStart_[e + 1]; ++n) {
                int const f = nbF_[sz(n)], tf = L_.tangent[sz(fBlocks_[sz(f)])];
                double const* Bn = B_.data() + nbOff_[sz(n)];
                double* yn = y + fCol_[sz(f)];
                for (int q = 0; q < tf; ++q) {
                    double s = 0.0;
                    for (int p = 0; p < te; ++p) s += Bn[sz(p) * sz(tf) + sz(q)] * z[p];
                    yn[q] -= s;
                }
            }
        }
    }

    // Preconditioned CG on S xf = rs from xf = 0, to |r| <= eta |r0|.
    bool solve_iterative(double const* d2, int* iterations) {
        form_pairs(d2);  // the diagonal blocks of S: the Schur-Jacobi preconditioner
        for (std::size_t f = 0; f < fBlocks_.size(); ++f) {
            int const t = L_.tangent[sz(fBlocks_[f])];
            double* M = pre_.data() + f * P_.size();
            std::copy(Sp_.data() + pairOff_[f], Sp_.data() + pairOff_[f] + sz(t) * sz(t), M);
            if (!chol(M, t)) return false;
        }
        auto precondition = [&](double const* r, double* z) {
            for (std::size_t f = 0; f < fBlocks_.size(); ++f) {
                int const t = L_.tangent[sz(fBlocks_[f])];
                std::copy(r + fCol_[f], r + fCol_[f] + t, z + fCol_[f]);
                chol_solve(pre_.data() + f * P_.size(), t, z + fCol_[f]);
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
                apply(d2, p, q);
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

    Evaluator const& ev_;
    EvalLayout const& L_;
    Kind kind_;
    IterativeSettings it_;
    SparseCholesky chol_;
    SparseMatrix S_;
    Matrix b_;
    int nf_ = 0;
    std::vector<int> eBlocks_, fBlocks_, fCol_, nbStart_, nbF_, spOff_;
    std::vector<std::size_t> aOff_, nbOff_, pairOff_, updPair_;
    std::vector<std::pair<int, int> > pairs_;
    std::vector<Task> tasks_;
    std::vector<double> Ainv_, A0_, Af_, B_, C0_, Sp_, P_, W_, w_, g_, rs_, xf_, dense_, pre_;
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
