// Fixed-size matrices beside Eigen's fixed-size types: solves and products
// over arrays of small problems, as a Gauss-Newton loop meets them.
#include <vexo/fixed.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include "bench_util.h"

namespace {

// For the 9 x 9 case one array of matrices takes 256 * 81 * 8 = 165888 bytes. The summary also
// divides by this count to get time per problem.
const int kCount = 256;  // problems per pass: they stay in L2

// A pure function of problem i and position c, so both libraries can be given identical numbers
// without storing them or sharing a generator.
double val(int i, int c) { return std::sin(0.37 * i + 1.3 * c) + 0.05 * c; }

// Symmetric positive definite: J^T J + I from a random 2N x N J.
template <int N>
vexo::FixedMatrix<double, N, N> spd(int i) {
    // Starting from the identity supplies the + I, which keeps every eigenvalue at 1 or more, so
    // the Cholesky pivots stay positive. Each r then adds the outer product of one row of J, whose
    // entry (r, a) is val(i, r * N + a).
    vexo::FixedMatrix<double, N, N> A = vexo::FixedMatrix<double, N, N>::eye();
    for (int r = 0; r < 2 * N; r++)
        for (int a = 0; a < N; a++)
            for (int b = 0; b < N; b++) A(a, b) += val(i, r * N + a) * val(i, r * N + b);
    return A;
}
template <int N>
vexo::FixedMatrix<double, N, N> general(int i) {
    // Nothing makes these symmetric or dominant. Problem 0 even starts with val(0, 0) = 0 in its
    // first element, so an LU without row exchanges would divide by zero.
    vexo::FixedMatrix<double, N, N> A;
    for (int k = 0; k < N * N; k++) A.data[k] = val(i, k);
    return A;
}
// Copies by (row, column) rather than by raw storage, because Eigen's default layout is
// column-major.
template <int R, int C>
Eigen::Matrix<double, R, C> toEigen(vexo::FixedMatrix<double, R, C> const& a) {
    Eigen::Matrix<double, R, C> e;
    for (int i = 0; i < R; i++)
        for (int j = 0; j < C; j++) e(i, j) = a(i, j);
    return e;
}

// The same kCount systems held in both libraries' types, built before timing starts. The
// benchmarks only read it: the in-place solvers work on copies.
template <int N>
struct SolveData {
    std::vector<vexo::FixedMatrix<double, N, N>> A;
    std::vector<vexo::FixedVector<double, N>> b;
    std::vector<Eigen::Matrix<double, N, N>> eA;
    std::vector<Eigen::Matrix<double, N, 1>> eb;
    explicit SolveData(bool definite) {
        for (int i = 0; i < kCount; i++) {
            A.push_back(definite ? spd<N>(i) : general<N>(i));
            vexo::FixedVector<double, N> v;
            // Offset 100 keeps the right-hand side apart from the values general() uses, which end
            // at index 80 for N = 9.
            for (int k = 0; k < N; k++) v[k] = val(i, 100 + k);
            b.push_back(v);
            // Converted from the matrix just stored, not generated again, so both sides solve
            // exactly the same system.
            eA.push_back(toEigen(A.back()));
            eb.push_back(toEigen(v));
        }
    }
};

// Times factorisation plus one solve per problem. The "_vexo" in the name matters: Summary finds
// the Eigen twin by swapping it for "_eigen".
template <int N>
void BM_SpdSolve_vexo(benchmark::State& st) {
    SolveData<N> d(true);
    std::vector<vexo::FixedVector<double, N>> x(kCount);
    for (auto _ : st) {
        for (int i = 0; i < kCount; i++) {
            // The factorisation overwrites its argument, so it runs on copies; working on d
            // directly would make the second pass factor a factor. The copies are part of the
            // time.
            vexo::FixedMatrix<double, N, N> L = d.A[i];
            vexo::FixedVector<double, N> y = d.b[i];
            // The solve reads the factor left in L, so this call comes first. y goes in as the
            // right-hand side and comes out as the solution.
            vexo::choleskyInPlace(L);
            vexo::choleskySolveInPlace(L, y);
            x[i] = y;
        }
        // Exposing the pointer and then clobbering memory forces the stores into x to happen;
        // otherwise the compiler could drop the solves as unused.
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    // One iteration is a whole pass, so items per second means problems solved per second.
    st.SetItemsProcessed(st.iterations() * kCount);
}
template <int N>
void BM_SpdSolve_eigen(benchmark::State& st) {
    SolveData<N> d(true);
    std::vector<Eigen::Matrix<double, N, 1>> x(kCount);
    for (auto _ : st) {
        // llt() keeps its factor in an object of its own, so d.eA survives without an explicit
        // copy.
        for (int i = 0; i < kCount; i++) x[i] = d.eA[i].llt().solve(d.eb[i]);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}
template <int N>
void BM_LdltSolve_vexo(benchmark::State& st) {
    // Uses the same positive definite systems as the Cholesky pair, so the two methods can be
    // compared as well.
    SolveData<N> d(true);
    std::vector<vexo::FixedVector<double, N>> x(kCount);
    for (auto _ : st) {
        for (int i = 0; i < kCount; i++) {
            vexo::FixedMatrix<double, N, N> L = d.A[i];
            vexo::FixedVector<double, N> y = d.b[i];
            vexo::ldltInPlace(L);
            vexo::ldltSolveInPlace(L, y);
            x[i] = y;
        }
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}
template <int N>
void BM_LdltSolve_eigen(benchmark::State& st) {
    SolveData<N> d(true);
    std::vector<Eigen::Matrix<double, N, 1>> x(kCount);
    for (auto _ : st) {
        // Eigen's ldlt() searches the diagonal for pivots, and that search is part of its time.
        for (int i = 0; i < kCount; i++) x[i] = d.eA[i].ldlt().solve(d.eb[i]);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}
template <int N>
void BM_LuSolve_vexo(benchmark::State& st) {
    SolveData<N> d(false);
    std::vector<vexo::FixedVector<double, N>> x(kCount);
    for (auto _ : st) {
        for (int i = 0; i < kCount; i++) {
            vexo::FixedMatrix<double, N, N> L = d.A[i];
            vexo::FixedVector<double, N> y = d.b[i];
            // Filled by luInPlace and read by luSolveInPlace; it is only meaningful together with
            // the L of the same call.
            int perm[N];
            vexo::luInPlace(L, perm);
            vexo::luSolveInPlace(L, perm, y);
            x[i] = y;
        }
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}
template <int N>
void BM_LuSolve_eigen(benchmark::State& st) {
    SolveData<N> d(false);
    std::vector<Eigen::Matrix<double, N, 1>> x(kCount);
    for (auto _ : st) {
        // Partial pivoting exchanges rows only, the Eigen variant that corresponds to a single
        // perm array.
        for (int i = 0; i < kCount; i++) x[i] = d.eA[i].partialPivLu().solve(d.eb[i]);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}

// K is the number of columns of B, so K = 1 is a matrix-vector product. B's values start at index
// 50, clear of the 0..35 that A uses.
template <int K>
void BM_Product6xN_vexo(benchmark::State& st) {
    std::vector<vexo::Mat6x6> A(kCount);
    std::vector<vexo::FixedMatrix<double, 6, K>> B(kCount), C(kCount);
    for (int i = 0; i < kCount; i++) {
        A[i] = general<6>(i);
        for (int k = 0; k < 6 * K; k++) B[i].data[k] = val(i, 50 + k);
    }
    for (auto _ : st) {
        for (int i = 0; i < kCount; i++) C[i] = A[i] * B[i];
        benchmark::DoNotOptimize(C.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}
template <int K>
void BM_Product6xN_eigen(benchmark::State& st) {
    std::vector<Eigen::Matrix<double, 6, 6>> A(kCount);
    std::vector<Eigen::Matrix<double, 6, K>> B(kCount), C(kCount);
    for (int i = 0; i < kCount; i++) {
        A[i] = toEigen(general<6>(i));
        // r * K + c numbers the elements row by row: with K = 9, element (1, 0) gets val(i, 59).
        for (int r = 0; r < 6; r++)
            for (int c = 0; c < K; c++) B[i](r, c) = val(i, 50 + r * K + c);
    }
    for (auto _ : st) {
        // Without noalias() Eigen evaluates the product into a temporary before assigning it.
        for (int i = 0; i < kCount; i++) C[i] = A[i] * B[i];
        benchmark::DoNotOptimize(C.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}

// C += A B: the accumulation of normal equations.  Eigen without noalias(),
// so that both sides may alias, as vexo's may.
template <int K>
void BM_ProductAcc6xN_vexo(benchmark::State& st) {
    std::vector<vexo::Mat6x6> A(kCount);
    std::vector<vexo::FixedMatrix<double, 6, K>> B(kCount), C(kCount);
    for (int i = 0; i < kCount; i++) {
        A[i] = general<6>(i);
        for (int k = 0; k < 6 * K; k++) B[i].data[k] = val(i, 50 + k);
        // C is cleared once and never between passes, so it keeps growing by the same product. The
        // growth is linear, which leaves it far from overflow.
        C[i] = vexo::FixedMatrix<double, 6, K>::zeros();
    }
    for (auto _ : st) {
        for (int i = 0; i < kCount; i++) C[i] += A[i] * B[i];
        benchmark::DoNotOptimize(C.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}
template <int K>
void BM_ProductAcc6xN_eigen(benchmark::State& st) {
    std::vector<Eigen::Matrix<double, 6, 6>> A(kCount);
    std::vector<Eigen::Matrix<double, 6, K>> B(kCount), C(kCount);
    for (int i = 0; i < kCount; i++) {
        A[i] = toEigen(general<6>(i));
        for (int r = 0; r < 6; r++)
            for (int c = 0; c < K; c++) B[i](r, c) = val(i, 50 + r * K + c);
        // Eigen's default constructor leaves the coefficients unset, so without this the sums
        // would start from arbitrary values.
        C[i].setZero();
    }
    for (auto _ : st) {
        for (int i = 0; i < kCount; i++) C[i] += A[i] * B[i];
        benchmark::DoNotOptimize(C.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kCount);
}

// Every _vexo line needs an _eigen line with the same argument to get a ratio. No Unit() is set,
// so times come in nanoseconds, as the summary's headings say.
BENCHMARK_TEMPLATE(BM_SpdSolve_vexo, 6);
BENCHMARK_TEMPLATE(BM_SpdSolve_eigen, 6);
BENCHMARK_TEMPLATE(BM_SpdSolve_vexo, 9);
BENCHMARK_TEMPLATE(BM_SpdSolve_eigen, 9);
BENCHMARK_TEMPLATE(BM_LdltSolve_vexo, 6);
BENCHMARK_TEMPLATE(BM_LdltSolve_eigen, 6);
BENCHMARK_TEMPLATE(BM_LuSolve_vexo, 6);
BENCHMARK_TEMPLATE(BM_LuSolve_eigen, 6);
BENCHMARK_TEMPLATE(BM_LuSolve_vexo, 9);
BENCHMARK_TEMPLATE(BM_LuSolve_eigen, 9);
BENCHMARK_TEMPLATE(BM_Product6xN_vexo, 1);
BENCHMARK_TEMPLATE(BM_Product6xN_eigen, 1);
BENCHMARK_TEMPLATE(BM_Product6xN_vexo, 6);
BENCHMARK_TEMPLATE(BM_Product6xN_eigen, 6);
BENCHMARK_TEMPLATE(BM_Product6xN_vexo, 9);
BENCHMARK_TEMPLATE(BM_Product6xN_eigen, 9);
BENCHMARK_TEMPLATE(BM_ProductAcc6xN_vexo, 1);
BENCHMARK_TEMPLATE(BM_ProductAcc6xN_eigen, 1);
BENCHMARK_TEMPLATE(BM_ProductAcc6xN_vexo, 6);
BENCHMARK_TEMPLATE(BM_ProductAcc6xN_eigen, 6);
BENCHMARK_TEMPLATE(BM_ProductAcc6xN_vexo, 9);
BENCHMARK_TEMPLATE(BM_ProductAcc6xN_eigen, 9);

// After the table: Eigen's time over ours for each pair (above 1.00x: faster
// than Eigen).
class Summary : public bench::TimesReporter {
public:
    void Finalize() override {
        bench::TimesReporter::Finalize();
        std::printf("\n%-26s %12s %12s %8s\n", "case", "vexo ns", "Eigen ns", "ratio");
        // A name already printed is remembered here, so entries that repeat in times_ still give a
        // single row.
        std::vector<std::string> seen;
        for (auto const& t : times_) {
            std::string const& name = t.first;
            std::size_t at = name.find("_vexo");
            if (at == std::string::npos || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            // 5 is the length of "_vexo": "BM_LuSolve_vexo<9>" becomes "BM_LuSolve_eigen<9>",
            // keeping the template argument.
            std::string peer = name.substr(0, at) + "_eigen" + name.substr(at + 5);
            double ours = *time(name);
            double const* p = time(peer);
            // Stays "-" when the Eigen twin did not run, for example because of a filter.
            char peerText[32] = "-";
            if (p) std::snprintf(peerText, sizeof peerText, "%.1f", *p / kCount);
            // Times cover a pass of 256 problems, so 25600 ns prints as 100.0. The ratio takes
            // whole passes on both sides, where the count cancels out.
            std::printf("%-26s %12.1f %12s %s\n", name.c_str(), ours / kCount, peerText,
                        ratio(peer, ours, 8).c_str());
        }
    }
};

}  // namespace

int main(int argc, char** argv) { return bench::runWith<Summary>(argc, argv); }
