// Independent objects used from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <vexo/diagnostics.h>
#include <vexo/lsqr.h>
#include <vexo/mat.h>
#include <vexo/matrix.h>
#include <vexo/quaternion.h>
#include <vexo/solvers.h>
#include <vexo/sparsematrix.h>
#include <vexo/vec.h>

using vexo::Mat3x3;
using vexo::Mat4x4;
using vexo::Matrix;
using vexo::Quaternion;
using vexo::SparseMatrix;
using vexo::Vec3;
using vexo::Vec4;

namespace {

// A relaxed load is enough: it only makes the read of the plain int indivisible. The ordering
// comes from the caller, which reads the counters before the threads start and again after they
// are joined.
int load(int const& c) { return __atomic_load_n(&c, __ATOMIC_RELAXED); }

}  // namespace

// Eight threads each run 200000 rounds of construction, copy and assignment, 1.6 million in total.
// A single lost or doubled counter update would leave a lasting difference from the starting
// value.
TEST(Threads, CountersStayExact) {
    // The baselines are taken instead of assuming zero, so matrices alive elsewhere in the process
    // do not disturb the comparison.
    const int a0 = load(Matrix::acount), g0 = load(Matrix::gcount);
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; t++)
        pool.emplace_back([] {
            for (int k = 0; k < 200000; k++) {
                // All three matrices die at the end of each round, so whatever a round adds to the
                // counters it must also take back.
                Matrix a(2, 2), b(a), c;
                c = b;
            }
        });
    // Every destructor in the lambdas has run once join returns. Reading the counters earlier
    // would see rounds still in progress.
    for (auto& th : pool) th.join();
    EXPECT_EQ(load(Matrix::acount), a0);
    EXPECT_EQ(load(Matrix::gcount), g0);
}

TEST(Threads, SizeMismatchTextIsPerThread) {
    // With one shared buffer another thread's sizes show up in the text read.
    const int T = 4;
    // One slot per thread, sized before the threads start: the vector never reallocates and no two
    // threads write the same element.
    std::vector<int> wrong(T, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < T; t++)
        pool.emplace_back([t, &wrong] {
            // The sizes depend on t, so no two threads expect the same text: thread 0 wants "1x2
            // != 2x5", thread 3 wants "4x2 != 2x8".
            Matrix a(t + 1, 2), b(2, t + 5);
            Matrix::size_mismatch e(a, b);
            const std::string want =
                "Dimension mismatch exception: " + std::to_string(t + 1) + "x2 != 2x" + std::to_string(t + 5);
            for (int k = 0; k < 20000; k++) wrong[t] += std::string(e.what()) != want;
        });
    for (auto& th : pool) th.join();
    for (int t = 0; t < T; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------
// Every kind of object, one independent set per thread

namespace {

// Results are flattened into plain numbers and compared by index, so two runs must append the same
// quantities in the same order.
struct Outputs {
    std::vector<double> exact;   // must match a single-threaded run bit for bit
    std::vector<double> approx;  // ARPACK: its starting vector is its own, so to rounding
};

// The cast comes before the multiplication, so the element count is formed in size_t and not in
// int.
void put(std::vector<double>& v, Matrix const& a) { v.insert(v.end(), a.data, a.data + (size_t)a.m * a.n); }

// The generator is local, so the elements depend on the arguments alone and threads share no
// random state.
Matrix seeded(int m, int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix a(m, n);
    for (int k = 0; k < m * n; k++) a[k] = u(gen);
    return a;
}

// Residuals A x - b and Jacobian A of a linear fit, for lmder.
struct Fit {
    Matrix A, b;
};
// iflag 1 asks for the residuals and 2 for the Jacobian, which is stored by columns: element (i,
// j) goes to fjac[j * ldfjac + i]. The pointer p is the Fit that dense_members hands to lsqnonlin.
int fit(void* p, int m, int n, double const* x, double* fvec, double* fjac, int ldfjac, int iflag) {
    Fit const& f = *static_cast<Fit*>(p);
    for (int i = 0; i < m; i++) {
        double s = -f.b[i];
        for (int j = 0; j < n; j++) s += f.A(i, j) * x[j];
        if (iflag == 1) fvec[i] = s;
        if (iflag == 2)
            for (int j = 0; j < n; j++) fjac[j * ldfjac + i] = f.A(i, j);
    }
    return 0;
}

// Mode 0 adds A x to y, any other mode adds A^T y to x. Both accumulate into the target without
// clearing it, and context is the matrix given as the last argument of lsqr.
void dense_prod(long mode, DOUBLE_VECTOR* x, DOUBLE_VECTOR* y, void* context) {
    Matrix const& A = *static_cast<Matrix*>(context);
    for (int i = 0; i < A.m; i++)
        for (int j = 0; j < A.n; j++) {
            if (mode == 0)
                y->data[i] += A(i, j) * x->data[j];
            else
                x->data[j] += A(i, j) * y->data[i];
        }
}

void dense_members(unsigned seed, Outputs& o) {
    Matrix A = seeded(7, 4, seed), b = seeded(7, 1, seed + 1), U, S, V, E, Q, R;
    A.svd(U, S, V);
    // U, S and V are stored at once because svdLarge below writes its results into the same three
    // matrices.
    put(o.exact, U), put(o.exact, S), put(o.exact, V);
    A.svdLarge(U, S, V);
    put(o.exact, U), put(o.exact, S), put(o.exact, V);
    // G is 4 x 4 and symmetric, which gives eigSym, det and the two inverses a suitable square
    // input.
    Matrix G = A.transpose() * A;
    G.eigSym(V, E, 0);
    put(o.exact, V), put(o.exact, E);
    A.qr(Q, R);
    put(o.exact, Q), put(o.exact, R);
    o.exact.push_back(G.det());
    put(o.exact, G.inverse()), put(o.exact, G.Linverse());
    put(o.exact, Matrix::linLeastSq(A, b));
    Matrix C = seeded(1, 4, seed + 2), d = seeded(1, 1, seed + 3);
    put(o.exact, Matrix::linLeastSq(A, b, C, d));
    Fit f{A, b};
    Matrix x = Matrix::zeros(4, 1), fvec(7, 1);
    o.exact.push_back(Matrix::lsqnonlin(fit, &f, x, fvec, 1e-12, 1e-12, 0.0, 200, nullptr, 100.0, 0));
    put(o.exact, x);
    Matrix r = seeded(3, 1, seed + 4);
    Matrix Rm = r.rod2matrix();
    put(o.exact, Rm), put(o.exact, Rm.matrix2rod()), put(o.exact, Rm.rot2xyz()), put(o.exact, Rm.rot2zxy());
    // A is 7 x 4 and G is 4 x 4, so the shapes disagree. When size_mismatch is thrown, the length
    // of its text joins the results.
    try {
        A += G;
    } catch (Matrix::size_mismatch const& e) {
        o.exact.push_back((double)std::string(e.what()).size());
    }
}

// Each column gets three entries at random rows, and a row may repeat. With dominant set, m must
// be at least n, because (j, j) is inserted for every column.
SparseMatrix sparse(int m, int n, unsigned seed, bool dominant) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> row(0, m - 1);
    SparseMatrix A(m, n, 0);
    for (int j = 0; j < n; j++) {
        for (int k = 0; k < 3; k++) A.insert_no_check(row(gen), j, u(gen));
        // The three random entries have magnitudes of at most 1, so together they reach at most 3
        // against the 8 added here.
        if (dominant) A.insert_no_check(j, j, 8.0);
    }
    return A;
}

void sparse_solvers(unsigned seed, Outputs& o) {
    SparseMatrix A = sparse(30, 20, seed, false), Sq = sparse(20, 20, seed + 1, true);
    SparseMatrix copy(A);
    Matrix b = seeded(30, 1, seed + 2), c = seeded(20, 1, seed + 3);
    put(o.exact, A.lsqr(b));
    put(o.exact, A.linLeastSqQr(b, 0, 0));
    // The unique_ptr owns the factorisation and frees it when the function returns.
    std::unique_ptr<vexo::SparseQR> qr(A.getSparseQR());
    put(o.exact, qr->solve(b));
    put(o.exact, copy.linLeastSq(b, 1e-12, 40));
    put(o.exact, Sq.gaussSeidel(c, 1e-14, 60));
    put(o.exact, SparseMatrix::umfsolve(Sq, c));
    put(o.exact, A * seeded(20, 2, seed + 4));
    double sigma = 0;
    // Only sigma is kept from the two svd calls; v is not compared. It goes to approx, which is
    // checked with a tolerance.
    Matrix v = Sq.svd(sigma, 0);
    o.approx.push_back(sigma);
    v = Sq.svd(sigma, 1);
    o.approx.push_back(sigma);
}

// The 16 random numbers are shared out by index: 0 to 5 for the two vectors, 6 to 9 for the
// quaternion, 10 to 13 for the point and its angle, 14 and 15 for the cubic. Entries 0 to 6 are
// used again for the tridiagonal rows.
void small_types(unsigned seed, Outputs& o) {
    Matrix r = seeded(16, 1, seed);
    Vec3<double> a(r[0], r[1], r[2]), bv(r[3], r[4], r[5]);
    Vec3<double> cr = a ^ bv;
    cr.normalize();
    Quaternion q(r[6], Vec3<double>(r[7], r[8], r[9]));
    q.normalize();
    Mat3x3 M;
    q.getMatrix(M);
    Mat3x3 Mi = M.inverse();
    Mat4x4 T(a, q), Ti = T.inverse(), Te = T.eucInv();
    for (int k = 0; k < 9; k++) o.exact.push_back(Mi.data[k]);
    for (int k = 0; k < 16; k++) o.exact.push_back(Ti.data[k]), o.exact.push_back(Te.data[k]);
    double angles[3];
    const char orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (auto const& ord : orders) {
        q.toEuler(ord, angles);
        o.exact.insert(o.exact.end(), angles, angles + 3);
    }
    Quaternion d = Quaternion::rod_dx(a);
    o.exact.push_back(d.s), o.exact.push_back(d.v.x), o.exact.push_back(cr.x), o.exact.push_back(cr.z);
    Vec4<double> p(r[10], r[11], r[12], 1.0);
    p.rotx(r[13]);
    Vec4<double> tp = T * p;
    o.exact.push_back(tp.x), o.exact.push_back(tp.w);
    // The roots start at zero, so r1 has a defined value to record even if the call leaves it
    // unwritten.
    double r1 = 0, r2 = 0, r3 = 0;
    o.exact.push_back(vexo::cubic_roots(1.0, r[14], r[15], -0.5, r1, r2, r3));
    o.exact.push_back(r1);
    std::vector<Vec3<double> > tri;
    // The middle component lies in [3, 5) and outweighs the other two, whose magnitudes add up to
    // at most 2.
    for (int i = 0; i < 5; i++) tri.push_back(Vec3<double>(r[i], 4.0 + r[i + 1], r[i + 2]));
    put(o.exact, vexo::triDiagSolve(tri, seeded(5, 1, seed + 9)));
}

void c_lsqr(unsigned seed, Outputs& o) {
    Matrix A = seeded(9, 5, seed), b = seeded(9, 1, seed + 1);
    LSQR_IN* in;
    LSQR_OUT* out;
    LSQR_WRK* wrk;
    LSQR_FNC* fnc;
    alloc_lsqr_mem(&in, &out, &wrk, &fnc, 9, 5);
    fnc->vec_prod = dense_prod;
    in->rows = 9;
    in->cols = 5;
    in->damp = 0.0;
    in->atol = in->btol = 1e-12;
    in->condlim = 1e8;
    in->iterlim = 50;
    in->log = nullptr;
    std::copy(b.data, b.data + 9, in->b->data);
    std::fill(in->x->data, in->x->data + 5, 0.0);
    lsqr(in, out, wrk, fnc, &A);
    // The solution is copied out before free_lsqr_mem releases the vectors it lives in.
    o.exact.insert(o.exact.end(), out->x->data, out->x->data + 5);
    o.exact.push_back((double)out->istop);
    o.exact.push_back(out->r_norm);
    free_lsqr_mem(in, out, wrk, fnc);
}

Outputs everything(unsigned seed) {
    Outputs o;
    dense_members(seed, o);
    sparse_solvers(seed, o);
    small_types(seed, o);
    c_lsqr(seed, o);
    return o;
}

}  // namespace

TEST(Threads, IndependentObjectsGiveTheSingleThreadedResults) {
    // The setting changes only while no worker runs: here before the pool starts, and back again
    // after the join.
    vexo::setDiagnostics(vexo::Diagnostics::none);
    const int T = 4, reps = 6;
    std::vector<Outputs> ref;
    // The references are computed on the main thread before the pool exists. The workers only read
    // them, so they need no lock.
    for (int t = 0; t < T; t++) ref.push_back(everything(100 + t));
    std::vector<int> differ(T, 0);
    std::vector<double> worst(T, 0.0);
    std::vector<std::thread> pool;
    for (int t = 0; t < T; t++)
        pool.emplace_back([&, t] {
            for (int r = 0; r < reps; r++) {
                Outputs o = everything(100 + t);
                Outputs const& e = ref[t];
                // The loops below index both vectors by the reference's size, so a length mismatch
                // is counted as one difference and the round is skipped.
                if (o.exact.size() != e.exact.size() || o.approx.size() != e.approx.size()) {
                    differ[t]++;
                    continue;
                }
                // Comparing bytes is stricter than ==: it tells +0 from -0, and it lets a NaN
                // match an identical NaN.
                for (size_t k = 0; k < e.exact.size(); k++)
                    differ[t] += std::memcmp(&o.exact[k], &e.exact[k], sizeof(double)) != 0;
                for (size_t k = 0; k < e.approx.size(); k++)
                    worst[t] =
                        std::max(worst[t], std::fabs(o.approx[k] - e.approx[k]) / std::fabs(e.approx[k]));
            }
        });
    for (auto& th : pool) th.join();
    vexo::setDiagnostics(vexo::Diagnostics::standard);
    for (int t = 0; t < T; t++) {
        EXPECT_EQ(differ[t], 0) << "thread " << t << ": values that differ from the single-threaded run";
        EXPECT_LE(worst[t], 1e-10) << "thread " << t << ": singular values, relative";
        // With few or no values recorded, the checks above would pass without testing anything.
        EXPECT_GT(ref[t].exact.size(), 500u);
    }
}
