// The problem: parameter and residual blocks, their checks, and evaluation.
#include "problem_impl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

namespace vexo {
namespace detail {

// Keeps the parameter and residual blocks of a least-squares problem and evaluates cost,
// residuals, gradient and Jacobian from them. The Problem methods edit the block lists, keeping
// each block's index equal to its place in its list. build_layout turns the lists into offsets
// into flat arrays; an Evaluator runs the cost functions over them in parallel chunks, maps
// Jacobians to tangent space and applies the losses. Its gradient, scaling and product methods
// read that Jacobian through the same offsets. A layout fits only the lists it was built from, so
// it must be rebuilt after blocks or their constancy change.
ProblemImpl& problem_impl(Problem& p) { return *p.impl_; }
ProblemImpl const& problem_impl(Problem const& p) { return *p.impl_; }

// Each offset is the running total before its block is added. With a variable pose (size 7,
// tangent 6), a constant block (3, 3) and a variable block (2, 2), the state offsets are 0, 7, 10
// and the column offsets 0, -1, 6. With constantColumns the constant block gets columns too, and
// the column offsets become 0, 6, 9.
EvalLayout build_layout(ProblemImpl const& p, bool constantColumns) {
    EvalLayout L;
    L.numBlocks = static_cast<int>(p.params.size());
    std::size_t nb = p.params.size();
    L.stateOffset.resize(nb);
    L.colOffset.resize(nb);
    L.tangent.resize(nb);
    L.plusJacOffset.resize(nb);
    L.variable.resize(nb);
    for (std::size_t b = 0; b < nb; ++b) {
        ParameterBlock const& pb = *p.params[b];
        L.stateOffset[b] = L.stateSize;
        L.stateSize += pb.size;
        int t = pb.tangent();
        L.tangent[b] = t;
        bool var = !pb.is_constant();
        L.variable[b] = var ? 1 : 0;
        L.colOffset[b] = -1;
        if (var || constantColumns) {
            L.colOffset[b] = L.numCols;
            L.numCols += t;
        }
        // Only a variable block with a manifold needs a plus Jacobian, size x tangent values, so
        // 42 for a pose; -1 tells the evaluator that ambient and tangent coordinates are the same
        // or that the block is constant.
        L.plusJacOffset[b] = -1;
        if (var && pb.manifold) {
            L.plusJacOffset[b] = L.plusJacSize;
            L.plusJacSize += pb.size * t;
        }
    }
    std::size_t nr = p.residuals.size();
    // The extra last element holds the end, so the rows of residual block i are always rowOffset[i
    // + 1] - rowOffset[i], with no special case for the last block; entryStart works the same way.
    L.rowOffset.resize(nr + 1);
    L.entryStart.resize(nr + 1);
    for (std::size_t i = 0; i < nr; ++i) {
        ResidualBlock const& rb = *p.residuals[i];
        int rows = rb.cost->numResiduals();
        L.rowOffset[i] = L.numRows;
        L.entryStart[i] = static_cast<int>(L.entryBlock.size());
        L.numRows += rows;
        L.maxBlocksPerResidual = std::max(L.maxBlocksPerResidual, static_cast<int>(rb.blocks.size()));
        // Counts the room for the ambient Jacobians of this residual block, which exist only until
        // they are mapped to tangent space. Six rows on two poses of size 7 need 2 * 6 * 7 = 84
        // values; the largest need over the residual blocks sizes each chunk's scratch.
        int scratch = 0;
        for (ParameterBlock const* pb : rb.blocks) {
            std::size_t b = static_cast<std::size_t>(pb->index);
            L.entryBlock.push_back(pb->index);
            // A constant block gets no Jacobian storage even when constantColumns gave it columns,
            // so code that reads the Jacobian must test entryJac and not colOffset.
            if (L.variable[b]) {
                L.entryJac.push_back(L.jacSize);
                L.jacSize += rows * L.tangent[b];
                if (pb->manifold) scratch += rows * pb->size;
            } else {
                L.entryJac.push_back(-1);
            }
        }
        L.maxScratch = std::max(L.maxScratch, scratch);
    }
    L.rowOffset[nr] = L.numRows;
    L.entryStart[nr] = static_cast<int>(L.entryBlock.size());
    return L;
}

Evaluator::Evaluator(ProblemImpl const& p, EvalLayout const& layout)
    : p_(p),
      L_(layout),
      plusJac_(static_cast<std::size_t>(layout.plusJacSize)),
      blockCost_(p.residuals.size()) {
    // One cost function that asks for serial evaluation puts the whole evaluation into a single
    // chunk.
    for (auto const& rb : p.residuals) serial_ = serial_ || rb->cost->serialEvaluation();
    std::size_t const nb = static_cast<std::size_t>(layout.numBlocks);
    byBlockStart_.assign(nb + 1, 0);
    // A counting sort of the Jacobian entries by parameter block: counts go one place to the
    // right, and the running sum turns them into start positions. Entries on blocks 0, 1, 0 give
    // counts 0, 2, 1 and starts 0, 2, 3.
    for (std::size_t e = 0; e < layout.entryBlock.size(); ++e)
        if (layout.entryJac[e] >= 0) byBlockStart_[static_cast<std::size_t>(layout.entryBlock[e]) + 1]++;
    for (std::size_t b = 0; b < nb; ++b) byBlockStart_[b + 1] += byBlockStart_[b];
    byBlockEntry_.resize(static_cast<std::size_t>(byBlockStart_[nb]));
    byBlockResidual_.resize(byBlockEntry_.size());
    // fill holds the next free place of each block. Residual blocks are visited in order, so the
    // entries of a block end up in that order too, which fixes the order of summation in gradient
    // and prepare_jacobian.
    std::vector<int> fill(byBlockStart_.begin(), byBlockStart_.end() - 1);
    for (std::size_t i = 0; i + 1 < layout.rowOffset.size(); ++i)
        for (int e = layout.entryStart[i]; e < layout.entryStart[i + 1]; ++e) {
            if (layout.entryJac[static_cast<std::size_t>(e)] < 0) continue;
            std::size_t k = static_cast<std::size_t>(
                fill[static_cast<std::size_t>(layout.entryBlock[static_cast<std::size_t>(e)])]++);
            byBlockEntry_[k] = e;
            byBlockResidual_[k] = static_cast<int>(i);
        }
}

namespace {
// jt = ja P for rows x A ja and A x T P, both row-major: each entry the sum
// over the ambient coordinates in order.  The sizes of poses and quaternions
// are instantiated (A, T > 0) so the loops unroll; A = T = 0 takes them at
// run time.  The same operations either way.
template <int A, int T>
inline void ambient_to_tangent(double const* ja, double const* P, int rows, double* jt, int a = A,
                               int t = T) {
    if (A > 0) {
        a = A;
        t = T;
    }
    for (int row = 0; row < rows; ++row) {
        double const* jr = ja + row * a;
        double* out = jt + row * t;
        // The first ambient coordinate assigns and the others add, so jt needs no clearing. jt
        // must not overlap ja, since a row of jt is written before the matching row of ja has been
        // read to its end.
        for (int c = 0; c < t; ++c) out[c] = jr[0] * P[c];
        for (int q = 1; q < a; ++q) {
            double const jq = jr[q];
            double const* Pq = P + q * t;
            for (int c = 0; c < t; ++c) out[c] += jq * Pq[c];
        }
    }
}

bool finite(double const* v, int n) {
    bool ok = true;
    for (int i = 0; i < n; ++i) ok = ok && std::isfinite(v[i]);
    return ok;
}
}  // namespace

// Evaluates all residual blocks at state. A null J skips the Jacobian work. It returns false when
// a cost function or a manifold reports failure or a value is not finite; cost is then left alone,
// but r and J may be partly overwritten. An exception from a cost or loss function leaves through
// here after all chunks are done.
bool Evaluator::evaluate(double const* state, double* cost, double* r, double* J) {
    EvalLayout const& L = L_;
    // The manifolds' Jacobians at this point, once per block.
    if (J) {
        // Done before the parallel part, so the chunks only read plusJac_ and a pose used by many
        // residual blocks has its Jacobian computed once.
        for (std::size_t b = 0; b < p_.params.size(); ++b) {
            int o = L.plusJacOffset[b];
            if (o < 0) continue;
            if (!p_.params[b]->manifold->plusJacobian(state + L.stateOffset[b], plusJac_.data() + o))
                return false;
            if (!finite(plusJac_.data() + o, p_.params[b]->size * L.tangent[b])) return false;
        }
    }
    std::size_t const nr = p_.residuals.size();
    std::size_t const chunks =
        serial_ ? 1 : static_cast<std::size_t>(engine_chunks(static_cast<long>(nr), L.jacSize));
    // Each chunk owns one slot of the pointer arrays, of scratch_ and of errors_, so chunks need
    // no locks. The buffers only grow and are kept between calls.
    if (chunks > slots_) {
        std::size_t const nb = static_cast<std::size_t>(L.maxBlocksPerResidual);
        params_.resize(chunks * nb);
        jacs_.resize(chunks * nb);
        scratch_.resize(chunks * static_cast<std::size_t>(L.maxScratch));
        errors_.resize(chunks);
        slots_ = chunks;
    }
    // A chunk's exception is caught in the chunk and thrown here, once every
    // chunk has returned normally: the caller's arrays are freed only after
    // every worker is done with them, in a hand-over the thread sanitizer sees.
    std::atomic<bool> failed{false};
    parallel_for(0, static_cast<long>(chunks), 1, [&](long lo, long hi) {
        // A failure stops chunks that have not started; one that is running goes on to its end.
        // Relaxed order is enough because the flag only cuts work short, while errors_ and
        // blockCost_ are read after the loop has finished.
        for (long c = lo; c < hi && !failed.load(std::memory_order_relaxed); ++c) {
            std::size_t const b0 =
                static_cast<std::size_t>(chunk_begin(c, static_cast<long>(chunks), static_cast<long>(nr)));
            std::size_t const b1 = static_cast<std::size_t>(
                chunk_begin(c + 1, static_cast<long>(chunks), static_cast<long>(nr)));
            try {
                if (!evaluate_blocks(state, r, J, b0, b1, static_cast<std::size_t>(c)))
                    failed.store(true, std::memory_order_relaxed);
            } catch (...) {
                errors_[static_cast<std::size_t>(c)] = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    });
    for (std::size_t c = 0; c < chunks; ++c)
        if (errors_[c]) {
            // The exception of the lowest chunk is the one thrown. The slots before c are already
            // null, so clearing from c on leaves none behind to be thrown again by the next call.
            std::exception_ptr e = errors_[c];
            for (std::size_t k = c; k < chunks; ++k) errors_[k] = nullptr;
            std::rethrow_exception(e);
        }
    if (failed.load()) return false;
    // The costs are summed here in residual order and not inside the chunks, so the rounding of
    // the total does not depend on how the work was split.
    double total = 0.0;
    for (std::size_t i = 0; i < nr; ++i) total += blockCost_[i];
    if (!std::isfinite(total)) return false;
    *cost = total;
    return true;
}

// Evaluates residual blocks lo to hi - 1 in four steps each: set up the pointers, call the cost
// function, map the Jacobians to tangent space, apply the loss. The blocks write separate ranges
// of r, J and blockCost_, and slot selects the chunk's own work space, so calls with different
// ranges and slots can run at once.
bool Evaluator::evaluate_blocks(double const* state, double* r, double* J, std::size_t lo, std::size_t hi,
                                std::size_t slot) {
    EvalLayout const& L = L_;
    double const** params = params_.data() + slot * static_cast<std::size_t>(L.maxBlocksPerResidual);
    double** jacs = jacs_.data() + slot * static_cast<std::size_t>(L.maxBlocksPerResidual);
    for (std::size_t i = lo; i < hi; ++i) {
        ResidualBlock const& rb = *p_.residuals[i];
        int const rows = rb.cost->numResiduals();
        int const e0 = L.entryStart[i], e1 = L.entryStart[i + 1];
        double* ri = r + L.rowOffset[i];
        // Scratch starts afresh for each residual block; maxScratch covers the largest one.
        double* scratch = scratch_.data() + slot * static_cast<std::size_t>(L.maxScratch);
        for (int e = e0; e < e1; ++e) {
            std::size_t b = static_cast<std::size_t>(L.entryBlock[static_cast<std::size_t>(e)]);
            std::size_t k = static_cast<std::size_t>(e - e0);
            params[k] = state + L.stateOffset[b];
            // A null pointer marks a Jacobian that is not wanted: the block is constant or J is
            // null. The mapping loop below skips the entry by the same mark.
            jacs[k] = nullptr;
            int jo = L.entryJac[static_cast<std::size_t>(e)];
            if (J && jo >= 0) {
                // With a manifold the cost function writes its ambient Jacobian to scratch, to be
                // multiplied by the plus Jacobian later. Without one the two spaces agree and it
                // writes straight into J.
                if (L.plusJacOffset[b] >= 0) {
                    jacs[k] = scratch;
                    scratch += rows * p_.params[b]->size;
                } else {
                    jacs[k] = J + jo;
                }
            }
        }
        if (!rb.cost->evaluate(params, ri, J ? jacs : nullptr)) return false;
        if (!finite(ri, rows)) return false;
        // Ambient to tangent: J_t = J_a P, the sum over ambient coordinates in order.
        if (J) {
            for (int e = e0; e < e1; ++e) {
                std::size_t k = static_cast<std::size_t>(e - e0);
                if (!jacs[k]) continue;
                std::size_t b = static_cast<std::size_t>(L.entryBlock[static_cast<std::size_t>(e)]);
                int const t = L.tangent[b];
                double* jt = J + L.entryJac[static_cast<std::size_t>(e)];
                int const po = L.plusJacOffset[b];
                if (po >= 0) {
                    int const a = p_.params[b]->size;
                    double const* ja = jacs[k];
                    // Tested before the product, on the values the cost function wrote; the plus
                    // Jacobian was tested in evaluate.
                    if (!finite(ja, rows * a)) return false;
                    double const* P = plusJac_.data() + po;
                    if (a == 7 && t == 6)
                        ambient_to_tangent<7, 6>(ja, P, rows, jt);
                    else if (a == 4 && t == 3)
                        ambient_to_tangent<4, 3>(ja, P, rows, jt);
                    else
                        ambient_to_tangent<0, 0>(ja, P, rows, jt, a, t);
                } else if (!finite(jt, rows * t)) {
                    return false;
                }
            }
        }
        // The loss takes the squared norm of the raw residual, so this must come before ri is
        // rescaled at the end of the loop. Without a loss the block costs half of it and r and J
        // stay as they are.
        double sq = 0.0;
        for (int k = 0; k < rows; ++k) sq += ri[k] * ri[k];
        if (!rb.loss) {
            blockCost_[i] = 0.5 * sq;
            continue;
        }
        // rho[0] is the loss at sq, and rho[1] and rho[2] are its first and second derivatives
        // there.
        double rho[3];
        rb.loss->evaluate(sq, rho);
        if (!std::isfinite(rho[0]) || !std::isfinite(rho[1]) || !std::isfinite(rho[2])) return false;
        blockCost_[i] = 0.5 * rho[0];
        // Triggs' correction (see <vexo/loss.h>); the plain √ρ' scaling
        // where it would be indefinite.
        double const sqrtRho1 = std::sqrt(std::max(rho[1], 0.0));
        double residualScaling = sqrtRho1, alphaSq = 0.0;
        // For sq = 4, rho[1] = 1 and rho[2] = 0.375, D is 4, alpha is -1, the residual is scaled
        // by 0.5 and alphaSq is -0.25. The two corrections match: corrected Jacobian transposed
        // times corrected residual is still rho[1] times the uncorrected product, the gradient of
        // the robust cost. In the other cases both are just scaled by the root of rho[1].
        if (sq > 0.0 && rho[2] > 0.0 && rho[1] > 0.0) {
            double const D = 1.0 + 2.0 * sq * rho[2] / rho[1];
            double const alpha = 1.0 - std::sqrt(D);
            residualScaling = sqrtRho1 / (1.0 - alpha);
            alphaSq = alpha / sq;
        }
        if (J) {
            for (int e = e0; e < e1; ++e) {
                int jo = L.entryJac[static_cast<std::size_t>(e)];
                if (jo < 0) continue;
                std::size_t b = static_cast<std::size_t>(L.entryBlock[static_cast<std::size_t>(e)]);
                int const t = L.tangent[b];
                double* jt = J + jo;
                if (alphaSq == 0.0 && sqrtRho1 == 1.0) continue;  // inside the quadratic part
                for (int c = 0; c < t; ++c) {
                    if (alphaSq == 0.0) {
                        for (int row = 0; row < rows; ++row) jt[row * t + c] *= sqrtRho1;
                        continue;
                    }
                    // rj is the product of the uncorrected residual and the whole uncorrected
                    // column, so it has to be complete before any entry of that column is changed.
                    double rj = ri[0] * jt[c];
                    for (int row = 1; row < rows; ++row) rj += ri[row] * jt[row * t + c];
                    for (int row = 0; row < rows; ++row)
                        jt[row * t + c] = sqrtRho1 * (jt[row * t + c] - alphaSq * ri[row] * rj);
                }
            }
        }
        // Comes last because the Jacobian correction above reads the unscaled residual. From here
        // on r holds corrected residuals, so with a loss half their squared norm is in general not
        // the cost; blockCost_ has that.
        if (residualScaling != 1.0)
            for (int k = 0; k < rows; ++k) ri[k] *= residualScaling;
    }
    return true;
}

// Writes the state reached from x by a tangent step into xc. It returns false as soon as a
// manifold refuses the step, and the blocks after that one are then not written.
bool Evaluator::plus(double const* x, double const* step, double* xc) const {
    EvalLayout const& L = L_;
    for (std::size_t b = 0; b < p_.params.size(); ++b) {
        ParameterBlock const& pb = *p_.params[b];
        double const* xb = x + L.stateOffset[b];
        double* yb = xc + L.stateOffset[b];
        int const c = L.colOffset[b];
        // A constant block is copied, so xc is a complete state even though the step does not move
        // this block.
        if (!L.variable[b] || c < 0) {
            for (int i = 0; i < pb.size; ++i) yb[i] = xb[i];
            continue;
        }
        if (pb.manifold) {
            if (!pb.manifold->plus(xb, step + c, yb)) return false;
            continue;
        }
        for (int i = 0; i < pb.size; ++i) yb[i] = xb[i] + step[c + i];
        // Projects the new value onto the bounds: with bounds 0 and 1, a value of 0.9 and a step
        // of 0.3 end at 1. The manifold branch needs no such code, since a block cannot have both
        // bounds and a manifold.
        if (!pb.lower.empty())
            for (std::size_t i = 0; i < static_cast<std::size_t>(pb.size); ++i)
                yb[i] = std::min(std::max(yb[i], pb.lower[i]), pb.upper[i]);
    }
    return true;
}

// Computes g as J transposed times r. The work is split by parameter block and not by residual
// block, so each chunk writes only the columns of its own blocks and no sums have to be merged.
void Evaluator::gradient(double const* J, double const* r, double* g) const {
    EvalLayout const& L = L_;
    long const nb = L.numBlocks;
    long const chunks = engine_chunks(nb, L.jacSize);
    parallel_for(0, chunks, 1, [&](long lo, long hi) {
        for (std::size_t b = static_cast<std::size_t>(chunk_begin(lo, chunks, nb));
             b < static_cast<std::size_t>(chunk_begin(hi, chunks, nb)); ++b) {
            if (L.colOffset[b] < 0) continue;
            int const t = L.tangent[b];
            double* gb = g + L.colOffset[b];
            // A constant block that has columns has no entries in the by-block lists, so its
            // gradient stays at this zero.
            for (int c = 0; c < t; ++c) gb[c] = 0.0;
            for (int k = byBlockStart_[b]; k < byBlockStart_[b + 1]; ++k) {
                std::size_t const i = static_cast<std::size_t>(byBlockResidual_[static_cast<std::size_t>(k)]);
                int const rows = L.rowOffset[i + 1] - L.rowOffset[i];
                double const* ri = r + L.rowOffset[i];
                double const* jb =
                    J + L.entryJac[static_cast<std::size_t>(byBlockEntry_[static_cast<std::size_t>(k)])];
                for (int c = 0; c < t; ++c) {
                    // Starts from row 0 instead of from zero, so each residual block must have at
                    // least one row.
                    double s = jb[c] * ri[0];
                    for (int row = 1; row < rows; ++row) s += jb[row * t + c] * ri[row];
                    gb[c] += s;
                }
            }
        }
    });
}

// In one walk over each block's entries or two, computes the gradient, scales the Jacobian columns
// in place and leaves the squared column norms in norms. A null scale means no scaling; with
// setScale the factors are computed here and stored in scale, otherwise those passed in are
// applied. The gradient belongs to the unscaled Jacobian in each case.
void Evaluator::prepare_jacobian(double* J, double const* r, double* g, double* scale, bool setScale,
                                 double* norms) const {
    EvalLayout const& L = L_;
    long const nb = L.numBlocks;
    long const chunks = engine_chunks(nb, L.jacSize);
    parallel_for(0, chunks, 1, [&](long lo, long hi) {
        for (std::size_t b = static_cast<std::size_t>(chunk_begin(lo, chunks, nb));
             b < static_cast<std::size_t>(chunk_begin(hi, chunks, nb)); ++b) {
            if (L.colOffset[b] < 0) continue;
            int const t = L.tangent[b];
            double* gb = g + L.colOffset[b];
            double* nb2 = norms + L.colOffset[b];
            double* sb = scale ? scale + L.colOffset[b] : nullptr;
            for (int c = 0; c < t; ++c) gb[c] = nb2[c] = 0.0;
            // Pass 0 (only when the scale is set here): the gradient and the
            // norms of the unscaled columns.  Pass 1: the gradient unless
            // done, the scaling, and the norms of the scaled columns.
            for (int pass = sb && setScale ? 0 : 1; pass < 2; ++pass) {
                // When the scale is set here, pass 0 has done the gradient, and pass 1 must not
                // add it a second time.
                bool const withGradient = pass == 0 || !(sb && setScale);
                bool const scaling = pass == 1 && sb;
                for (int k = byBlockStart_[b]; k < byBlockStart_[b + 1]; ++k) {
                    std::size_t const i =
                        static_cast<std::size_t>(byBlockResidual_[static_cast<std::size_t>(k)]);
                    int const rows = L.rowOffset[i + 1] - L.rowOffset[i];
                    double const* ri = r + L.rowOffset[i];
                    double* jb =
                        J + L.entryJac[static_cast<std::size_t>(byBlockEntry_[static_cast<std::size_t>(k)])];
                    for (int c = 0; c < t; ++c) {
                        if (withGradient) {
                            // Has to stay ahead of the scaling below, which overwrites the column
                            // that the gradient is taken from.
                            double s = jb[c] * ri[0];
                            for (int row = 1; row < rows; ++row) s += jb[row * t + c] * ri[row];
                            gb[c] += s;
                        }
                        if (scaling)
                            for (int row = 0; row < rows; ++row) jb[row * t + c] *= sb[c];
                        // Taken after any scaling in this pass, so the last pass leaves the
                        // squared norms of the columns as they now stand in J.
                        double sq = jb[c] * jb[c];
                        for (int row = 1; row < rows; ++row) sq += jb[row * t + c] * jb[row * t + c];
                        nb2[c] += sq;
                    }
                }
                if (pass == 0)
                    for (int c = 0; c < t; ++c) {
                        // The 1 in the divisor keeps a zero column from dividing by zero and gives
                        // it the factor 1. A column of norm 3 gets 0.25, so its scaled norm is
                        // 0.75 and pass 1 leaves 0.5625. The sum is reset because pass 1 adds to
                        // it again.
                        sb[c] = 1.0 / (1.0 + std::sqrt(nb2[c]));
                        nb2[c] = 0.0;
                    }
            }
        }
    });
}

// Computes y as J times d. Here the split is by residual block, since each one owns its rows of y,
// the opposite of gradient.
void Evaluator::multiply(double const* J, double const* d, double* y) const {
    EvalLayout const& L = L_;
    long const nr = static_cast<long>(L.rowOffset.size()) - 1;
    long const chunks = engine_chunks(nr, L.jacSize);
    parallel_for(0, chunks, 1, [&](long lo, long hi) {
        for (std::size_t i = static_cast<std::size_t>(chunk_begin(lo, chunks, nr));
             i < static_cast<std::size_t>(chunk_begin(hi, chunks, nr)); ++i) {
            int const rows = L.rowOffset[i + 1] - L.rowOffset[i];
            double* yi = y + L.rowOffset[i];
            for (int row = 0; row < rows; ++row) yi[row] = 0.0;
            for (int e = L.entryStart[i]; e < L.entryStart[i + 1]; ++e) {
                int jo = L.entryJac[static_cast<std::size_t>(e)];
                // A constant block has no stored Jacobian and adds nothing to the product.
                if (jo < 0) continue;
                std::size_t b = static_cast<std::size_t>(L.entryBlock[static_cast<std::size_t>(e)]);
                int const t = L.tangent[b];
                double const* jb = J + jo;
                double const* db = d + L.colOffset[b];
                for (int row = 0; row < rows; ++row) {
                    double s = jb[row * t] * db[0];
                    for (int c = 1; c < t; ++c) s += jb[row * t + c] * db[c];
                    yi[row] += s;
                }
            }
        }
    });
}

}  // namespace detail

using detail::ParameterBlock;
using detail::ResidualBlock;

namespace {

std::string size_text(int n) { return std::to_string(n); }

// Finds a block by the address of its first element; a pointer into the middle of a block is not
// found. what is the caller's name for the message.
ParameterBlock& find_block(detail::ProblemImpl const& p, double const* x, const char* what) {
    auto it = p.byAddress.find(x);
    if (it == p.byAddress.end())
        throw std::invalid_argument(std::string(what) +
                                    ": the array is not a parameter block of the problem");
    return *it->second;
}

// Throws when x[0..size) would overlap another block.
void check_overlap(detail::ProblemImpl const& p, double const* x, int size) {
    // Stored blocks never overlap each other, so only the nearest block on either side of x can be
    // hit. With a stored block of size 3 at a, an array at a + 2 is refused while one at a + 3
    // only touches it and passes. A block that starts at x itself is left to the callers, which
    // look it up first.
    auto next = p.byAddress.lower_bound(x);
    if (next != p.byAddress.end() && next->first != x && next->first < x + size)
        throw std::invalid_argument("addParameterBlock: the array of size " + size_text(size) +
                                    " overlaps a parameter block of size " + size_text(next->second->size));
    if (next != p.byAddress.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second->size > x)
            throw std::invalid_argument("addParameterBlock: the array of size " + size_text(size) +
                                        " overlaps a parameter block of size " +
                                        size_text(prev->second->size));
    }
}

// Adding an array again with the same size returns the block that is already there, so callers may
// add freely; a different size is an error.
ParameterBlock* add_block(detail::ProblemImpl& p, double* x, int size) {
    if (!x) throw std::invalid_argument("addParameterBlock: the array is null");
    if (size < 1) throw std::invalid_argument("addParameterBlock: size " + size_text(size) + " is below 1");
    auto it = p.byAddress.find(x);
    if (it != p.byAddress.end()) {
        if (it->second->size != size)
            throw std::invalid_argument("addParameterBlock: the array was added with size " +
                                        size_text(it->second->size) + ", now with size " + size_text(size));
        return it->second;
    }
    check_overlap(p, x, size);
    auto pb = std::make_unique<ParameterBlock>();
    pb->x = x;
    pb->size = size;
    // The index is the block's position in params; build_layout uses it to find the block's
    // offsets.
    pb->index = static_cast<int>(p.params.size());
    // The pointer stays good when params grows, because only the owning pointers move and not the
    // block.
    ParameterBlock* raw = pb.get();
    p.params.push_back(std::move(pb));
    p.byAddress.emplace(x, raw);
    return raw;
}

// A null manifold passes, as it means a Euclidean block. Bounds and a manifold exclude each other:
// this function refuses a manifold on a bounded block, and set_bound refuses a bound on a block
// with a manifold.
void check_manifold(ParameterBlock const& pb, Manifold const* m, const char* what) {
    if (m && m->ambientSize() != pb.size)
        throw std::invalid_argument(std::string(what) + ": the manifold's ambient size " +
                                    size_text(m->ambientSize()) + " differs from the block's size " +
                                    size_text(pb.size));
    if (m && !pb.lower.empty())
        throw std::invalid_argument(std::string(what) + ": a block with bounds must stay Euclidean");
}

void set_bound(ParameterBlock& pb, int index, double value, bool upper, const char* what) {
    if (index < 0 || index >= pb.size)
        throw std::invalid_argument(std::string(what) + ": index " + size_text(index) +
                                    " is outside a block of size " + size_text(pb.size));
    if (pb.manifold)
        throw std::invalid_argument(std::string(what) + ": bounds are for Euclidean blocks only");
    if (std::isnan(value)) throw std::invalid_argument(std::string(what) + ": the bound is NaN");
    // Both vectors are made at the first bound, infinite everywhere, so a test of lower for
    // emptiness answers for both. Setting a bound back to infinity lifts it but leaves the
    // vectors, and the block still refuses a manifold.
    if (pb.lower.empty()) {
        pb.lower.assign(static_cast<std::size_t>(pb.size), -std::numeric_limits<double>::infinity());
        pb.upper.assign(static_cast<std::size_t>(pb.size), std::numeric_limits<double>::infinity());
    }
    (upper ? pb.upper : pb.lower)[static_cast<std::size_t>(index)] = value;
}

void renumber_residuals(detail::ProblemImpl& p) {
    for (std::size_t i = 0; i < p.residuals.size(); ++i) p.residuals[i]->index = static_cast<int>(i);
}

}  // namespace

Problem::Problem() : impl_(std::make_unique<detail::ProblemImpl>()) {}
Problem::~Problem() = default;
// The source gets a fresh empty problem, so its methods still find an impl_ after the move.
Problem::Problem(Problem&& other) noexcept : impl_(std::move(other.impl_)) {
    other.impl_ = std::make_unique<detail::ProblemImpl>();
}
Problem& Problem::operator=(Problem&& other) noexcept {
    // Without this test a move onto itself would end with the contents replaced by an empty
    // problem.
    if (this != &other) {
        impl_ = std::move(other.impl_);
        other.impl_ = std::make_unique<detail::ProblemImpl>();
    }
    return *this;
}

void Problem::addParameterBlock(double* x, int size) { add_block(*impl_, x, size); }

void Problem::addParameterBlock(double* x, int size, std::shared_ptr<Manifold const> manifold) {
    auto it = impl_->byAddress.find(x);
    // For a new array the manifold is checked on a stand-alone block first, so a mismatch throws
    // before the array is added. An array already in the problem is checked after add_block.
    if (it == impl_->byAddress.end() && x && size >= 1) {
        ParameterBlock probe;
        probe.size = size;
        check_manifold(probe, manifold.get(), "addParameterBlock");
    }
    ParameterBlock* pb = add_block(*impl_, x, size);
    check_manifold(*pb, manifold.get(), "addParameterBlock");
    // Replaces any earlier manifold, and a null one makes the block Euclidean again.
    pb->manifold = std::move(manifold);
}

// Checks the cost function against the arrays, then adds those arrays that are new, counts the use
// and stores the block. The order of blocks must be that of the cost function's parameters. The
// handle returned is the address of the stored block, which stays the same until the block is
// removed.
ResidualBlockId Problem::addResidualBlock(std::shared_ptr<CostFunction const> cost,
                                          std::shared_ptr<LossFunction const> loss,
                                          std::vector<double*> const& blocks) {
    detail::ProblemImpl& p = *impl_;
    std::string const name =
        "addResidualBlock: residual block " + size_text(static_cast<int>(p.residuals.size()));
    if (!cost) throw std::invalid_argument(name + ": the cost function is null");
    std::vector<int> const& sizes = cost->parameterBlockSizes();
    if (sizes.size() != blocks.size())
        throw std::invalid_argument(name + ": " + size_text(static_cast<int>(blocks.size())) +
                                    " parameter blocks given, the cost function expects " +
                                    size_text(static_cast<int>(sizes.size())));
    // Check everything before adding anything.
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        double* x = blocks[k];
        if (!x)
            throw std::invalid_argument(name + ": parameter block " + size_text(static_cast<int>(k)) +
                                        " is null");
        // One array may not fill two parameters of the same cost function.
        for (std::size_t j = 0; j < k; ++j)
            if (blocks[j] == x)
                throw std::invalid_argument(name + ": parameter blocks " + size_text(static_cast<int>(j)) +
                                            " and " + size_text(static_cast<int>(k)) + " are the same array");
        auto it = p.byAddress.find(x);
        if (it != p.byAddress.end()) {
            if (it->second->size != sizes[k])
                throw std::invalid_argument(name + ": parameter block " + size_text(static_cast<int>(k)) +
                                            " has size " + size_text(it->second->size) +
                                            ", the cost function expects " + size_text(sizes[k]));
        } else {
            // check_overlap knows only stored blocks. The other arrays of this call may not be
            // stored yet, so the loop below compares the new one with those before it; arrays that
            // merely touch are apart.
            check_overlap(p, x, sizes[k]);
            for (std::size_t j = 0; j < k; ++j) {
                bool apart = blocks[j] + sizes[j] <= x || x + sizes[k] <= blocks[j];
                if (!apart)
                    throw std::invalid_argument(name + ": parameter blocks " +
                                                size_text(static_cast<int>(j)) + " and " +
                                                size_text(static_cast<int>(k)) + " overlap");
            }
        }
    }
    auto rb = std::make_unique<ResidualBlock>();
    rb->cost = std::move(cost);
    rb->loss = std::move(loss);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        ParameterBlock* pb = add_block(p, blocks[k], sizes[k]);
        // useCount is the number of residual blocks that use this parameter block; both remove
        // methods take it down again.
        pb->useCount++;
        rb->blocks.push_back(pb);
    }
    rb->index = static_cast<int>(p.residuals.size());
    ResidualBlock* raw = rb.get();
    p.residuals.push_back(std::move(rb));
    return raw;
}

// Searches the list for the handle. Later residual blocks move down one place and are renumbered,
// but their handles stay valid. The parameter blocks remain in the problem even when nothing uses
// them any more.
void Problem::removeResidualBlock(ResidualBlockId id) {
    detail::ProblemImpl& p = *impl_;
    auto it = std::find_if(p.residuals.begin(), p.residuals.end(),
                           [id](std::unique_ptr<ResidualBlock> const& r) { return r.get() == id; });
    if (it == p.residuals.end())
        throw std::invalid_argument("removeResidualBlock: the handle is not a residual block of the problem");
    for (ParameterBlock* pb : (*it)->blocks) pb->useCount--;
    p.residuals.erase(it);
    renumber_residuals(p);
}

// Removes the block together with every residual block that uses it, whose handles become invalid;
// the other parameter blocks of those residual blocks stay.
void Problem::removeParameterBlock(double* x) {
    detail::ProblemImpl& p = *impl_;
    ParameterBlock& pb = find_block(p, x, "removeParameterBlock");
    auto uses = [&pb](std::unique_ptr<ResidualBlock> const& r) {
        return std::find(r->blocks.begin(), r->blocks.end(), &pb) != r->blocks.end();
    };
    // The counts are lowered in a loop of their own while all residual blocks still exist, before
    // the erase below destroys those that match.
    for (auto const& r : p.residuals)
        if (uses(r))
            for (ParameterBlock* q : r->blocks) q->useCount--;
    p.residuals.erase(std::remove_if(p.residuals.begin(), p.residuals.end(), uses), p.residuals.end());
    renumber_residuals(p);
    p.byAddress.erase(x);
    // Destroys the block, so pb must not be used after this line; the map entry pointing to it has
    // already gone. Residual blocks hold pointers to the remaining blocks and need no change, only
    // the indices do.
    p.params.erase(p.params.begin() + pb.index);
    for (std::size_t b = 0; b < p.params.size(); ++b) p.params[b]->index = static_cast<int>(b);
}

void Problem::setParameterBlockConstant(double* x) {
    find_block(*impl_, x, "setParameterBlockConstant").constant = true;
}
void Problem::setParameterBlockVariable(double* x) {
    find_block(*impl_, x, "setParameterBlockVariable").constant = false;
}
// Asks is_constant(), as build_layout does, so the answer agrees with how evaluation treats the
// block.
bool Problem::isParameterBlockConstant(double const* x) const {
    return find_block(*impl_, x, "isParameterBlockConstant").is_constant();
}
// A null manifold returns the block to Euclidean coordinates; a block with bounds accepts nothing
// else.
void Problem::setManifold(double* x, std::shared_ptr<Manifold const> manifold) {
    ParameterBlock& pb = find_block(*impl_, x, "setManifold");
    check_manifold(pb, manifold.get(), "setManifold");
    pb.manifold = std::move(manifold);
}
Manifold const* Problem::manifold(double const* x) const {
    return find_block(*impl_, x, "manifold").manifold.get();
}
void Problem::setParameterLowerBound(double* x, int index, double lower) {
    set_bound(find_block(*impl_, x, "setParameterLowerBound"), index, lower, false, "setParameterLowerBound");
}
void Problem::setParameterUpperBound(double* x, int index, double upper) {
    set_bound(find_block(*impl_, x, "setParameterUpperBound"), index, upper, true, "setParameterUpperBound");
}
double Problem::parameterLowerBound(double const* x, int index) const {
    ParameterBlock const& pb = find_block(*impl_, x, "parameterLowerBound");
    if (index < 0 || index >= pb.size)
        throw std::invalid_argument("parameterLowerBound: index " + size_text(index) +
                                    " is outside a block of size " + size_text(pb.size));
    // A block without any bound has empty vectors, which reads as unbounded.
    return pb.lower.empty() ? -std::numeric_limits<double>::infinity()
                            : pb.lower[static_cast<std::size_t>(index)];
}
double Problem::parameterUpperBound(double const* x, int index) const {
    ParameterBlock const& pb = find_block(*impl_, x, "parameterUpperBound");
    if (index < 0 || index >= pb.size)
        throw std::invalid_argument("parameterUpperBound: index " + size_text(index) +
                                    " is outside a block of size " + size_text(pb.size));
    return pb.upper.empty() ? std::numeric_limits<double>::infinity()
                            : pb.upper[static_cast<std::size_t>(index)];
}

bool Problem::hasParameterBlock(double const* x) const { return impl_->byAddress.count(x) != 0; }
int Problem::parameterBlockSize(double const* x) const {
    return find_block(*impl_, x, "parameterBlockSize").size;
}
int Problem::parameterBlockTangentSize(double const* x) const {
    return find_block(*impl_, x, "parameterBlockTangentSize").tangent();
}
int Problem::numParameterBlocks() const { return static_cast<int>(impl_->params.size()); }
// Counts ambient sizes, constant blocks included, so a pose counts 7 and not its 6 tangent
// coordinates.
int Problem::numParameters() const {
    int n = 0;
    for (auto const& pb : impl_->params) n += pb->size;
    return n;
}
int Problem::numResidualBlocks() const { return static_cast<int>(impl_->residuals.size()); }
int Problem::numResiduals() const {
    int n = 0;
    for (auto const& r : impl_->residuals) n += r->cost->numResiduals();
    return n;
}
std::vector<double*> Problem::parameterBlocks() const {
    std::vector<double*> v;
    for (auto const& pb : impl_->params) v.push_back(pb->x);
    return v;
}
std::vector<ResidualBlockId> Problem::residualBlocks() const {
    std::vector<ResidualBlockId> v;
    for (auto const& r : impl_->residuals) v.push_back(r.get());
    return v;
}
// The arrays come back in the order in which the cost function takes them.
std::vector<double*> Problem::parameterBlocksForResidualBlock(ResidualBlockId id) const {
    for (auto const& r : impl_->residuals)
        if (r.get() == id) {
            std::vector<double*> v;
            for (ParameterBlock* pb : r->blocks) v.push_back(pb->x);
            return v;
        }
    throw std::invalid_argument(
        "parameterBlocksForResidualBlock: the handle is not a residual block of the problem");
}

// Evaluates at the values now in the caller's arrays. Any output may be null. On false no output
// has been touched, because all are assigned after the evaluation has succeeded.
bool Problem::evaluate(double* cost, std::vector<double>* residuals, std::vector<double>* gradient,
                       SparseMatrix* jacobian) const {
    detail::ProblemImpl const& p = *impl_;
    // The true gives constant blocks columns as well, so the column numbering does not change when
    // a block is fixed or freed; those columns are empty in the Jacobian and zero in the gradient.
    detail::EvalLayout L = detail::build_layout(p, true);
    detail::Evaluator ev(p, L);
    std::vector<double> state(static_cast<std::size_t>(L.stateSize));
    for (std::size_t b = 0; b < p.params.size(); ++b)
        std::copy(p.params[b]->x, p.params[b]->x + p.params[b]->size, state.begin() + L.stateOffset[b]);
    std::vector<double> r(static_cast<std::size_t>(L.numRows));
    // The gradient is formed from the Jacobian, so either request needs it.
    bool const wantJ = gradient || jacobian;
    std::vector<double> J(wantJ ? static_cast<std::size_t>(L.jacSize) : 0);
    double c = 0.0;
    if (!ev.evaluate(state.data(), &c, r.data(), wantJ ? J.data() : nullptr)) return false;
    if (gradient) {
        std::vector<double> g(static_cast<std::size_t>(L.numCols));
        ev.gradient(J.data(), r.data(), g.data());
        *gradient = std::move(g);
    }
    if (jacobian) {
        // Column by column: each column's rows from the residual blocks in order.
        std::vector<int> count(static_cast<std::size_t>(L.numCols) + 1, 0);
        // Counts the entries of each column one place to the right, so that the running sum below
        // gives the column starts.
        for (std::size_t i = 0; i + 1 < L.rowOffset.size(); ++i)
            for (int e = L.entryStart[i]; e < L.entryStart[i + 1]; ++e) {
                if (L.entryJac[static_cast<std::size_t>(e)] < 0) continue;
                std::size_t b = static_cast<std::size_t>(L.entryBlock[static_cast<std::size_t>(e)]);
                for (int c2 = 0; c2 < L.tangent[b]; ++c2)
                    count[static_cast<std::size_t>(L.colOffset[b] + c2) + 1] +=
                        L.rowOffset[i + 1] - L.rowOffset[i];
            }
        for (std::size_t j = 0; j < static_cast<std::size_t>(L.numCols); ++j) count[j + 1] += count[j];
        int nnz = count[static_cast<std::size_t>(L.numCols)];
        // Room for at least one entry is requested even when there is none; the true count is set
        // in S.nnz below.
        SparseMatrix S(L.numRows, L.numCols, std::max(nnz, 1));
        std::vector<int> fill(count.begin(), count.end() - 1);
        // Residual blocks are visited by rising row, and an array appears at most once in each, so
        // the row indices within a column come out sorted and without duplicates.
        for (std::size_t i = 0; i + 1 < L.rowOffset.size(); ++i) {
            int const rows = L.rowOffset[i + 1] - L.rowOffset[i];
            for (int e = L.entryStart[i]; e < L.entryStart[i + 1]; ++e) {
                int jo = L.entryJac[static_cast<std::size_t>(e)];
                if (jo < 0) continue;
                std::size_t b = static_cast<std::size_t>(L.entryBlock[static_cast<std::size_t>(e)]);
                int const t = L.tangent[b];
                for (int c2 = 0; c2 < t; ++c2) {
                    std::size_t col = static_cast<std::size_t>(L.colOffset[b] + c2);
                    for (int row = 0; row < rows; ++row) {
                        int pos = fill[col]++;
                        // The dense block is row-major: with jo = 10 and t = 3, row 1 and column 2
                        // read J[15].
                        S.values[pos] = J[static_cast<std::size_t>(jo + row * t + c2)];
                        S.row_index[pos] = L.rowOffset[i] + row;
                    }
                }
            }
        }
        for (std::size_t j = 0; j <= static_cast<std::size_t>(L.numCols); ++j) S.col_start[j] = count[j];
        S.nnz = nnz;
        *jacobian = S;
    }
    // Moved out last, since the gradient above still reads r. These are the residuals after the
    // loss correction.
    if (residuals) *residuals = std::move(r);
    if (cost) *cost = c;
    return true;
}

}  // namespace vexo
