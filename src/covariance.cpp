// Covariance of chosen parameter blocks: columns of (JᵀJ)⁻¹ by solves with a
// sparse Cholesky factor of the column-scaled JᵀJ, or the dense
// pseudo-inverse for small problems.
#include <vexo/covariance.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <vexo/sparsefactor.h>
#include <vexo/sparsematrix.h>

namespace vexo {

namespace {

// Computes the covariance of chosen parameter blocks in tangent coordinates from the problem's
// Jacobian. Blocks are first mapped to Jacobian columns, with constant ones marked so that their
// rows and columns stay zero. The dense path sums over the eigenvectors of JᵀJ; the sparse path
// scales the columns, factors, tests the conditioning, solves for the chosen columns and undoes
// the scaling. The dense helpers also serve the sparse path's error report, where they count the
// free directions.
std::size_t sz(int i) { return static_cast<std::size_t>(i); }

// std::to_string prints six decimals and would show a threshold such as 1e-12 as 0.000000.
std::string fmt(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3g", v);
    return b;
}

// The rank of the symmetric n x n G (upper triangle read): its eigenvalues
// above tol times the largest.
int dense_rank(Matrix const& G, double tol, Matrix* V = nullptr, Matrix* E = nullptr) {
    Matrix A = G.copy(), Vm, Em;
    A.eigSym(Vm, Em, 0);
    int const n = G.m;
    // Eigenvalues come in ascending order, so the last is the largest. With eigenvalues 0, 0.001
    // and 10 and tol = 1e-6 the cut is 1e-5 and the rank 2. An all-zero G gives rank 0, as the
    // comparison is strict.
    double const top = n > 0 ? Em[n - 1] : 0.0;
    int rank = 0;
    for (int k = 0; k < n; ++k)
        if (Em[k] > tol * top) ++rank;
    if (V) *V = Vm;
    if (E) *E = Em;
    return rank;
}

Matrix dense_normal(SparseMatrix const& J) {
    Matrix G = Matrix::zeros(J.n, J.n);
    for (int j = 0; j < J.n; ++j)
        for (int i = 0; i <= j; ++i) {
            // Column dot products, both columns' entries sorted by row.
            int a = J.col_start[i], b = J.col_start[j];
            double s = 0.0;
            // A merge of two sorted columns: only rows present in both contribute, and the side
            // with the smaller row advances.
            while (a < J.col_start[i + 1] && b < J.col_start[j + 1]) {
                int const ra = J.row_index[a], rb = J.row_index[b];
                if (ra == rb)
                    s += J.values[a++] * J.values[b++];
                else if (ra < rb)
                    ++a;
                else
                    ++b;
            }
            G(i, j) = s;
            G(j, i) = s;
        }
    return G;
}

}  // namespace

Matrix covariance(Problem const& problem, std::vector<double const*> const& blocks,
                  CovarianceOptions const& options) {
    if (!(options.minReciprocalConditionNumber > 0.0 && options.minReciprocalConditionNumber < 1.0))
        throw std::invalid_argument("covariance: minReciprocalConditionNumber must be in (0, 1), not " +
                                    fmt(options.minReciprocalConditionNumber));
    // Tangent offsets of every block in the Jacobian's columns.
    std::vector<double*> const all = problem.parameterBlocks();
    // Running sums: tangent sizes 6, 9 and 3 give offsets 0, 6, 15 and 18. Constant blocks keep
    // their columns here, so offsets match J whatever is held fixed.
    std::vector<int> offset(all.size() + 1, 0);
    for (std::size_t b = 0; b < all.size(); ++b)
        offset[b + 1] = offset[b] + problem.parameterBlockTangentSize(all[b]);
    // Blocks are identified by address, so the caller must pass the same pointers the problem was
    // given, not copies of the values.
    auto index_of = [&](double const* x) {
        for (std::size_t b = 0; b < all.size(); ++b)
            if (all[b] == x) return b;
        throw std::invalid_argument("covariance: a block is not a parameter block of the problem");
    };
    std::vector<int> cols;  // the chosen coordinates, -1 for those of constant blocks
    for (double const* x : blocks) {
        std::size_t const b = index_of(x);
        bool const constant = problem.isParameterBlockConstant(x);
        for (int k = offset[b]; k < offset[b + 1]; ++k) cols.push_back(constant ? -1 : k);
    }
    int const nc = static_cast<int>(cols.size());
    Matrix C = Matrix::zeros(nc, nc);
    if (nc == 0) return C;

    double cost = 0.0;
    SparseMatrix J(0, 0, 1);
    if (!problem.evaluate(&cost, nullptr, nullptr, &J))
        throw std::runtime_error("covariance: the problem could not be evaluated at its parameter values");
    int const n = J.n;
    std::vector<char> isConstant(sz(n), 0);
    for (std::size_t b = 0; b < all.size(); ++b)
        if (problem.isParameterBlockConstant(all[b]))
            for (int k = offset[b]; k < offset[b + 1]; ++k) isConstant[sz(k)] = 1;

    if (options.algorithm == CovarianceAlgorithm::DensePseudoInverse) {
        Matrix V, E;
        Matrix const G = dense_normal(J);
        dense_rank(G, options.minReciprocalConditionNumber, &V, &E);
        double const top = n > 0 ? E[n - 1] : 0.0;
        for (int a = 0; a < nc; ++a)
            for (int b = 0; b < nc; ++b) {
                if (cols[sz(a)] < 0 || cols[sz(b)] < 0) continue;
                double s = 0.0;
                // Directions at or below the cut are left out instead of being divided by a tiny
                // eigenvalue, so unobservable directions add nothing and a rank-deficient problem
                // still gets a result.
                for (int k = 0; k < n; ++k)
                    if (E[k] > options.minReciprocalConditionNumber * top)
                        s += V(cols[sz(a)], k) * V(cols[sz(b)], k) / E[k];
                C(a, b) = s;
            }
        return C;
    }

    // Unit diagonal: scale column j by 1/|J_j| (constant columns are empty
    // and get 1 on the diagonal, which decouples them).
    std::vector<double> scale(sz(n), 1.0);
    Matrix d = Matrix::zeros(n, 1);
    for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int k = J.col_start[j]; k < J.col_start[j + 1]; ++k) s += J.values[k] * J.values[k];
        // A variable column of zeros gets 0 on the diagonal, not 1, so that the matrix stays
        // singular and the missing information is not hidden.
        if (isConstant[sz(j)] || s == 0.0) {
            d[j] = isConstant[sz(j)] ? 1.0 : 0.0;
            continue;
        }
        // A column (3, 4) has s = 25 and scale 0.2, becoming (0.6, 0.8). J is changed in place, so
        // everything after this sees the scaled matrix.
        scale[sz(j)] = 1.0 / std::sqrt(s);
        for (int k = J.col_start[j]; k < J.col_start[j + 1]; ++k) J.values[k] *= scale[sz(j)];
    }
    // Always throws, so the code after a call to it runs only for an accepted factor.
    auto refuse = [&](std::string const& where) {
        std::string what = "covariance: JᵀJ is rank-deficient: ";
        int variable = 0;
        for (char c : isConstant) variable += c ? 0 : 1;
        // The rank needs a dense n x n eigendecomposition, so larger problems get the message
        // without it.
        if (n <= 2000) {
            Matrix G = dense_normal(J);
            for (int j = 0; j < n; ++j)
                if (isConstant[sz(j)]) G(j, j) = 1.0;
            // Constant columns were given a unit diagonal and count as full rank, so they are
            // taken off again: n = 15 with 6 constant and a dense rank of 12 gives rank 6 of 9,
            // hence 3 free directions.
            int const rank = dense_rank(G, options.minReciprocalConditionNumber) - (n - variable);
            what += "rank " + std::to_string(rank) + " of " + std::to_string(variable) + " (" +
                    std::to_string(variable - rank) + " free directions), ";
        }
        throw std::runtime_error(what + where +
                                 "; hold a gauge fixed (constant blocks) or use "
                                 "CovarianceAlgorithm::DensePseudoInverse");
    };
    SparseCholesky chol(SparseCholesky::Method::simplicial);
    try {
        chol.computeNormal(J, d);
    } catch (std::runtime_error const& e) {
        // "... at column k": name the block and coordinate.
        std::string const m = e.what();
        std::size_t const at = m.rfind(' ');
        int k = at == std::string::npos ? -1 : std::atoi(m.c_str() + at + 1);
        std::string where = "the factor broke down";
        // With offsets 0, 6 and 15, column 8 is coordinate 2 of block 1. A k of -1 skips the
        // search and leaves the general text.
        for (std::size_t b = 0; b < all.size() && k >= 0; ++b)
            if (k >= offset[b] && k < offset[b + 1]) {
                where += " at coordinate " + std::to_string(k - offset[b]) + " of parameter block " +
                         std::to_string(b);
                break;
            }
        refuse(where);
    }
    double const rc = chol.rcond();
    // The negation also refuses a NaN estimate. The estimate belongs to the scaled matrix, so
    // differing units among the parameters weigh less on it.
    if (!(rc >= options.minReciprocalConditionNumber))
        refuse("reciprocal condition estimate " + fmt(rc) + " < " +
               fmt(options.minReciprocalConditionNumber));
    // Columns of the inverse for the chosen coordinates only.
    Matrix B = Matrix::zeros(n, nc);
    for (int a = 0; a < nc; ++a)
        if (cols[sz(a)] >= 0) B(cols[sz(a)], a) = 1.0;
    Matrix const X = chol.solve(B);
    for (int a = 0; a < nc; ++a)
        for (int b = 0; b < nc; ++b) {
            int const i = cols[sz(a)], j = cols[sz(b)];
            if (i < 0 || j < 0) continue;
            // With S the diagonal of scales, (JᵀJ)⁻¹ = S (S JᵀJ S)⁻¹ S, hence one factor for the
            // row and one for the column. For a lone column with scale 0.2, X = 1 gives 0.04 =
            // 1/25.
            C(a, b) = scale[sz(i)] * X(i, b) * scale[sz(j)];
        }
    return C;
}

}  // namespace vexo
