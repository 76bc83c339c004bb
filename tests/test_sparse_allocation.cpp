// Allocation failure in the sparse members (LSQR aside): each allocation of a
// call is made to fail in turn, on the calling thread, by this program's own
// malloc; the call must then throw std::bad_alloc with every byte it took
// given back, or succeed with the result of an undisturbed call.
//
// Not under the sanitizers: they replace malloc themselves and abort on a
// failed allocation by design.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>

#include <vexo/diagnostics.h>
#include <vexo/sparsematrix.h>
#include <vexo/solvers.h>

#include "testing_util.h"

using vexo::Matrix;
using vexo::SparseMatrix;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEXO_TEST_OWN_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VEXO_TEST_OWN_MALLOC 0
#endif
#endif
#ifndef VEXO_TEST_OWN_MALLOC
#define VEXO_TEST_OWN_MALLOC 1
#endif

#if VEXO_TEST_OWN_MALLOC

// glibc's allocator under its own names; the definitions below replace the
// public ones for the whole process, the libraries' calls included.
extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t k, std::size_t n);
void* __libc_realloc(void* p, std::size_t n);
void* __libc_memalign(std::size_t alignment, std::size_t n);
void __libc_free(void* p);
}

namespace {

// Allocations left on this thread before the failing one; 0: none fails.
thread_local long fail_in = 0;
// Whether the armed failure has happened.
thread_local bool failed = false;
// Bytes live in the process, as the allocator rounds them.
std::atomic<long long> live_bytes{0};

bool fail_now() {
    if (fail_in <= 0 || --fail_in > 0) return false;
    failed = true;
    return true;
}

void* counted(void* p) {
    if (p) live_bytes += (long long)malloc_usable_size(p);
    return p;
}

}  // namespace

extern "C" {
void* malloc(std::size_t n) noexcept { return fail_now() ? nullptr : counted(__libc_malloc(n)); }
void* calloc(std::size_t k, std::size_t n) noexcept {
    return fail_now() ? nullptr : counted(__libc_calloc(k, n));
}
void* realloc(void* p, std::size_t n) noexcept {
    if (fail_now()) return nullptr;
    const long long before = p ? (long long)malloc_usable_size(p) : 0;
    void* q = __libc_realloc(p, n);
    // A failed realloc keeps p; a zero-size one may free it.
    if (q) live_bytes += (long long)malloc_usable_size(q) - before;
    if (!q && n == 0) live_bytes -= before;
    return q;
}
// The aligned forms too, so that every block free() sees was counted.
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
    return fail_now() ? nullptr : counted(__libc_memalign(alignment, n));
}
void* memalign(std::size_t alignment, std::size_t n) noexcept {
    return fail_now() ? nullptr : counted(__libc_memalign(alignment, n));
}
int posix_memalign(void** p, std::size_t alignment, std::size_t n) noexcept {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* q = fail_now() ? nullptr : counted(__libc_memalign(alignment, n));
    if (!q) return ENOMEM;
    *p = q;
    return 0;
}
void free(void* p) noexcept {
    if (p) live_bytes -= (long long)malloc_usable_size(p);
    __libc_free(p);
}
}

#endif

namespace {

// What a call made: every number it returned, in a fixed order.
using Result = std::vector<double>;

void put(Result& r, Matrix const& a) {
    r.push_back(a.m);
    r.push_back(a.n);
    r.insert(r.end(), a.data, a.data + (long)a.m * a.n);
}

void put(Result& r, SparseMatrix const& A) {
    r.push_back(A.m);
    r.push_back(A.n);
    r.push_back(A.nnz);
    const int nz = A.col_start[A.n];
    r.insert(r.end(), A.col_start, A.col_start + A.n + 1);
    r.insert(r.end(), A.row_index, A.row_index + nz);
    r.insert(r.end(), A.values, A.values + nz);
}

struct Case {
    const char* name;
    std::function<Result()> run;
    // 0: the result keeps its bits; else the largest difference allowed
    // (svd's starting vector changes from call to call).
    double tolerance;
};

// Rows with duplicates in some columns, so that the direct solvers get the
// summed copy; A is m x n with a dominant leading diagonal.
SparseMatrix problem(int m, int n, unsigned seed) {
    SparseMatrix A = vexo_test::random_sparse(m, n, 0.2, seed);
    A.insert_no_check(1, 0, 0.5);
    A.insert_no_check(1, 0, -0.25);
    return A;
}

Matrix rhs(int m) {
    Matrix b(m, 1);
    for (int i = 0; i < m; i++) b[i] = std::sin(1.0 + i);
    return b;
}

std::vector<Case> cases() {
    const SparseMatrix tall = problem(30, 20, 1), wide = problem(12, 25, 2), square = problem(24, 24, 3);
    const Matrix bt = rhs(30), bw = rhs(12), bs = rhs(24);
    return {
        {"triplets",
         [] {
             const int ti[] = {0, 2, 1, 2, 0}, tj[] = {1, 0, 2, 0, 1};
             const double tx[] = {1, 2, 3, 4, 5};
             Result r;
             put(r, SparseMatrix(3, 3, 5, ti, tj, tx));
             return r;
         },
         0},
        {"from dense, columns, copy, growth",
         [tall] {
             Result r;
             put(r, SparseMatrix(vexo_test::make(2, 3, {1, 0, 2, 0, 3, 0})));
             std::vector<std::vector<std::pair<int, double> > > cols = {{{1, 1.0}, {0, 2.0}}, {}, {{0, 3.0}}};
             put(r, SparseMatrix(2, cols));
             SparseMatrix C(tall);
             for (int j = 0; j < C.n; j++) C.get(29 - j % 30, j) += 1.0;
             put(r, C);
             return r;
         },
         0},
        {"assignment",
         [tall] {
             SparseMatrix C(2, 2, 1);
             try {
                 C = tall;
             } catch (std::bad_alloc const&) {
                 // Released: all seven fields zero.
                 if (C.m || C.n || C.capacity || C.nnz || C.values || C.row_index || C.col_start)
                     ADD_FAILURE() << "a failed assignment left " << C.m << "x" << C.n;
                 throw;
             }
             Result r;
             put(r, C);
             return r;
         },
         0},
        {"algebra",
         [tall, square] {
             Result r;
             put(r, tall.transpose());
             put(r, tall.normalMatrix());
             put(r, square + square * 2.0);
             put(r, square - square.transpose());
             return r;
         },
         0},
        {"dense product",
         [tall] {
             Result r;
             put(r, tall * vexo_test::make(20, 2, std::vector<double>(40, 0.5)));
             return r;
         },
         0},
        {"QR kept, tall and wide",
         [tall, wide, bt, bw] {
             Result r;
             std::unique_ptr<vexo::SparseQR> t(tall.getSparseQR()), w(wide.getSparseQR());
             put(r, t->solve(bt));
             put(r, w->solve(bw));
             return r;
         },
         0},
        {"QR one-shot, tall and wide",
         [tall, wide, bt, bw] {
             Result r;
             Matrix b1 = bt, b2 = bw;
             put(r, SparseMatrix(tall).linLeastSqQr(b1, 0, 0));
             put(r, SparseMatrix(wide).linLeastSqQr(b2, 0, 0));
             return r;
         },
         0},
        {"LU",
         [square, bs] {
             Result r;
             SparseMatrix A(square);
             Matrix b = bs;
             put(r, SparseMatrix::umfsolve(A, b));
             return r;
         },
         0},
        {"singular values",
         [tall] {
             Result r;
             SparseMatrix A(tall);
             double big = 0, small = 0;
             A.svd(big, 0);
             A.svd(small, 1);
             r.push_back(big);
             r.push_back(small);
             return r;
         },
         1e-8},
        {"CG, both forms",
         [tall, bt] {
             Result r;
             Matrix b = bt;
             put(r, SparseMatrix(tall).linLeastSq(b, 1e-12, 50));
             vexo::CgOptions o;
             o.iterationLimit = 50;
             put(r, tall.linLeastSq(bt, o).x);
             return r;
         },
         0},
        {"Gauss-Seidel",
         [square, bs] {
             Result r;
             Matrix b = bs;
             put(r, SparseMatrix(square).gaussSeidel(b, 1e-12, 30));
             return r;
         },
         0},
        {"tridiagonal",
         [] {
             Result r;
             std::vector<vexo::Vec3<double> > T(40, vexo::Vec3<double>(1, 4, 1));
             put(r, vexo::triDiagSolve(T, rhs(40)));
             return r;
         },
         0},
    };
}

class SparseAllocation : public testing::Test {
protected:
    void SetUp() override {
#if !VEXO_TEST_OWN_MALLOC
        GTEST_SKIP() << "the sanitizers own malloc";
#endif
        vexo::setDiagnostics(vexo::Diagnostics::none);
    }
    void TearDown() override { vexo::setDiagnostics(vexo::Diagnostics::standard); }
};

TEST_F(SparseAllocation, EveryFailureThrowsBadAllocAndFreesWhatWasTaken) {
#if VEXO_TEST_OWN_MALLOC
    for (Case const& c : cases()) {
        SCOPED_TRACE(c.name);
        // The first call makes what the process keeps once (locale, buffers).
        const Result want = c.run();
        c.run();
        long k = 1;
        for (; k < 100000; k++) {
            SCOPED_TRACE("failing allocation " + std::to_string(k));
            const long long before = live_bytes.load();
            bool threw = false, hit = false, same = false;
            failed = false;
            fail_in = k;
            try {
                const Result got = c.run();
                hit = failed;
                fail_in = 0;
                // Succeeded: the failure, if one was made, was recovered from.
                same = got.size() == want.size();
                for (std::size_t i = 0; same && i < want.size(); i++)
                    same = c.tolerance == 0 ? std::memcmp(&got[i], &want[i], sizeof(double)) == 0
                                            : std::fabs(got[i] - want[i]) <= c.tolerance;
            } catch (std::bad_alloc const&) {
                threw = true;
                hit = failed;
            } catch (std::exception const& e) {
                fail_in = 0;
                ADD_FAILURE() << "threw " << e.what();
                break;
            }
            fail_in = 0;
            EXPECT_EQ(before, live_bytes.load());
            if (threw) {
                EXPECT_TRUE(hit);
                continue;
            }
            EXPECT_TRUE(same);
            if (!hit) break;
        }
        // Some allocation was made to fail before the call ran out of them.
        EXPECT_GT(k, 1);
    }
#endif
}

}  // namespace
