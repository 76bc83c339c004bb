// The threaded kernels give the one-thread bits at every thread count.
//
// The kernels are called through the objects this test links, whose thread
// count and small-block hook (threads.h) are the test's own; the public
// setting is checked through the library in fresh processes.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>
#include <vexo/threads.h>

#include "dense.h"
#include "gaussjordan.h"
#include "matmul.h"
#include "sparse_kernels.h"
#include "sparse_lsqr.h"
#include "threads.h"

namespace detail = vexo::detail;

namespace {

size_t at(long i) { return static_cast<size_t>(i); }

const int kCounts[] = {1, 2, 3, 4, 7};

std::vector<double> random_values(long count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(static_cast<size_t>(count));
    for (double& x : v) x = u(gen);
    return v;
}

bool same_bits(std::vector<double> const& a, std::vector<double> const& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

// Runs `run` on one thread with ordinary blocks, then at every count of
// kCounts with the smallest blocks and with ordinary ones; every result must
// have the first one's bits.
template <class Run>
void expect_same_bits_at_every_count(Run run) {
    detail::set_small_blocks(false);
    detail::set_num_threads(1);
    const std::vector<double> want = run();
    for (bool small : {true, false})
        for (int t : kCounts) {
            SCOPED_TRACE(std::to_string(t) + " threads" + (small ? ", smallest blocks" : ""));
            detail::set_small_blocks(small);
            detail::set_num_threads(t);
            EXPECT_TRUE(same_bits(run(), want));
        }
    detail::set_small_blocks(false);
    detail::set_num_threads(1);
}

// Threads the process has now.
int process_threads() {
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

}  // namespace

struct Shape {
    int m, n, k;
};

TEST(ThreadedKernels, ProductHasOneThreadBits) {
    // Odd sizes: partial strips of rows, partial register tiles, the direct
    // and the packed paths, and (last) a product large enough to split
    // without the hook.
    const Shape shapes[] = {{1, 37, 41},    {7, 33, 29},    {13, 1, 300},  {61, 29, 7},
                            {97, 101, 103}, {131, 67, 259}, {263, 259, 67}};
    for (Shape s : shapes) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.k) + " times " + std::to_string(s.k) + "x" +
                     std::to_string(s.n));
        const std::vector<double> a = random_values(static_cast<long>(s.m) * s.k, 1);
        const std::vector<double> b = random_values(static_cast<long>(s.k) * s.n, 2);
        expect_same_bits_at_every_count([&] {
            std::vector<double> c(at(static_cast<long>(s.m) * s.n), -7.0);
            detail::gemm(s.m, s.n, s.k, a.data(), b.data(), c.data());
            return c;
        });
    }
}

TEST(ThreadedKernels, InverseHasOneThreadBits) {
    // Orders around the panel and block width (64) and several panels, with
    // a dominant diagonal (no row swaps) and without (swaps in every panel,
    // which each block takes on its own columns).
    for (int n : {1, 5, 63, 65, 129, 150, 203, 271}) {
        for (double diagonal : {4.0, 0.0}) {
            SCOPED_TRACE("order " + std::to_string(n) +
                         (diagonal > 0 ? ", dominant diagonal" : ", row swaps"));
            std::vector<double> a = random_values(static_cast<long>(n) * n, 3);
            for (int i = 0; i < n; i++) a[at(static_cast<long>(i) * n + i)] += diagonal;
            expect_same_bits_at_every_count([&] {
                std::vector<double> x(at(static_cast<long>(n) * n), -7.0);
                detail::gj_inverse(a.data(), x.data(), n);
                return x;
            });
        }
    }
}

TEST(ThreadedKernels, CopiesAndTransposesHaveOneThreadBits) {
    const Shape shapes[] = {{1, 1000, 0}, {1000, 1, 0}, {67, 129, 0}, {301, 517, 0}, {1100, 1030, 0}};
    for (Shape s : shapes) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n));
        const long count = static_cast<long>(s.m) * s.n;
        const std::vector<double> a = random_values(count, 4);
        expect_same_bits_at_every_count([&] {
            std::vector<double> t(static_cast<size_t>(count), -7.0);
            detail::transpose(s.m, s.n, a.data(), t.data());
            return t;
        });
        expect_same_bits_at_every_count([&] {
            std::vector<double> c(static_cast<size_t>(count), -7.0);
            detail::copy_elements(count, a.data(), c.data());
            return c;
        });
        const int rows = s.m > 2 ? s.m - 2 : s.m, cols = s.n > 3 ? s.n - 3 : s.n;
        expect_same_bits_at_every_count([&] {
            std::vector<double> c(at(static_cast<long>(rows) * cols), -7.0);
            detail::copy_block(a.data(), s.n, s.m - rows, s.n - cols, rows, cols, c.data());
            return c;
        });
    }
}

TEST(ThreadedKernels, StreamedTransposesHaveOneThreadBits) {
    // A result of 16 MiB and more on a 64-byte boundary, m a multiple of 8:
    // the streaming stores, split at tiles of 64 rows, the last one short.
    const int m = 1464, n = 1433;
    const long count = static_cast<long>(m) * n;
    const std::vector<double> a = random_values(count, 5);
    std::vector<double> plain(at(count));
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++)
            plain[at(static_cast<long>(j) * m + i)] = a[at(static_cast<long>(i) * n + j)];
    expect_same_bits_at_every_count([&] {
        std::vector<double> buffer(at(count + 8), -7.0);
        double* t = buffer.data();
        while (reinterpret_cast<std::uintptr_t>(t) % 64) t++;
        detail::transpose(m, n, a.data(), t);
        std::vector<double> r(t, t + count);
        EXPECT_TRUE(r == plain);
        return r;
    });
}

TEST(ThreadedKernels, SparseProductsHaveOneThreadBits) {
    struct Case {
        int m, n, count;
    };
    // Tall, square and wide; random positions, so some entries repeat.  The
    // last is dense enough to split by rows without the hook.
    const Case cases[] = {{1, 9, 5}, {301, 47, 3000}, {97, 103, 900}, {13, 500, 2000}, {4001, 37, 160000}};
    for (Case c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n) + ", " + std::to_string(c.count) +
                     " entries");
        std::mt19937 gen(9);
        std::uniform_int_distribution<int> ri(0, c.m - 1), ci(0, c.n - 1);
        std::vector<int> ti(at(c.count)), tj(at(c.count));
        for (int k = 0; k < c.count; k++) ti[at(k)] = ri(gen), tj[at(k)] = ci(gen);
        const std::vector<double> tx = random_values(c.count, 16);
        const vexo::SparseMatrix A(c.m, c.n, c.count, ti.data(), tj.data(), tx.data());
        const std::vector<double> x = random_values(c.n, 10), y = random_values(c.m, 11);
        const int nc = 5;
        const std::vector<double> B = random_values(static_cast<long>(c.n) * nc, 12);
        expect_same_bits_at_every_count([&] {
            std::vector<double> out = random_values(c.m, 13);  // y += A x
            detail::gaxpy(A, x.data(), out.data());
            std::vector<double> z(at(c.n), -7.0), z2 = random_values(c.n, 14);
            detail::gatxpy<false>(A, y.data(), z.data());
            detail::gatxpy<true>(A, y.data(), z2.data());
            std::vector<double> C = random_values(static_cast<long>(c.m) * nc, 15);
            detail::spmm_add(A, nc, B.data(), C.data());
            for (auto const* v : {&z, &z2, &C}) out.insert(out.end(), v->begin(), v->end());
            return out;
        });
    }
}

TEST(ThreadedKernels, LsqrRunsHaveOneThreadBits) {
    // The fused LSQR runner on the copy by rows and on the columns, its
    // passes split by rows and columns with the norm sums serial: x, the
    // standard errors and every scalar the run reports.
    struct Case {
        const char* name;
        int m, n, count;
        double damp;
        bool start, errors;
    };
    const Case cases[] = {{"tall", 301, 47, 3000, 0.0, false, true},
                          {"wide, damped", 97, 103, 900, 0.5, false, true},
                          {"start, no standard errors", 211, 59, 1500, 0.0, true, false},
                          {"dense enough to split without the hook", 4001, 37, 160000, 0.0, false, true}};
    for (Case c : cases)
        for (int mode : {2, 0}) {
            SCOPED_TRACE(std::string(c.name) + (mode ? ", row copy" : ", columns"));
            std::mt19937 gen(7);
            std::uniform_int_distribution<int> ri(0, c.m - 1), ci(0, c.n - 1);
            std::vector<int> ti(at(c.count)), tj(at(c.count));
            for (int k = 0; k < c.count; k++) ti[at(k)] = ri(gen), tj[at(k)] = ci(gen);
            const std::vector<double> tx = random_values(c.count, 17);
            const vexo::SparseMatrix A(c.m, c.n, c.count, ti.data(), tj.data(), tx.data());
            const std::vector<double> b = random_values(c.m, 18), x0 = random_values(c.n, 19);
            const detail::LsqrSettings s{c.damp, 1e-12, 1e-12, 1e10, 40, nullptr};
            detail::lsqr_set_row_copy(mode);
            expect_same_bits_at_every_count([&] {
                std::vector<double> x(at(c.n)), se(at(c.n));
                detail::LsqrOutput o{};
                detail::lsqr_run(A, s, b.data(), x.data(), &o, c.errors ? se.data() : nullptr,
                                 c.start ? x0.data() : nullptr);
                EXPECT_GT(o.iter, 3);
                x.insert(x.end(), se.begin(), se.end());
                x.insert(x.end(), {double(o.istop), double(o.iter), o.a_norm, o.a_cond, o.r_norm, o.atr_norm,
                                   o.x_norm});
                return x;
            });
            detail::lsqr_set_row_copy(1);
        }
}

TEST(ThreadedKernels, CallersOnSeveralThreadsShareThePool) {
    const int m = 97, n = 89, k = 113;
    const std::vector<double> a = random_values(static_cast<long>(m) * k, 5);
    const std::vector<double> b = random_values(static_cast<long>(k) * n, 6);
    std::vector<double> want(at(static_cast<long>(m) * n));
    detail::gemm(m, n, k, a.data(), b.data(), want.data());
    detail::set_small_blocks(true);
    detail::set_num_threads(4);
    std::vector<std::vector<double>> got(6, std::vector<double>(want.size()));
    std::vector<std::thread> callers;
    for (auto& c : got)
        callers.emplace_back([&] {
            for (int r = 0; r < 5; r++) detail::gemm(m, n, k, a.data(), b.data(), c.data());
        });
    for (auto& th : callers) th.join();
    detail::set_small_blocks(false);
    detail::set_num_threads(1);
    for (auto const& c : got) EXPECT_TRUE(same_bits(c, want));
}

// ---------------------------------------------------------------------------
// The public setting, each case in a process of its own (the count is read
// from the environment once per process).

TEST(ThreadCount, RejectsCountsBelowOne) {
    const int before = vexo::numThreads();
    EXPECT_THROW(vexo::setNumThreads(0), std::invalid_argument);
    EXPECT_THROW(vexo::setNumThreads(-3), std::invalid_argument);
    EXPECT_EQ(vexo::numThreads(), before);
}

TEST(ThreadCount, EnvironmentIsReadAtFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        int want;
    };
    const Case cases[] = {{"3", 3},  {"1", 1},   {"0", 1},
                          {"-2", 1}, {"two", 1}, {"3x", 1},
                          {" 3", 1}, {"", 1},    {"99999", vexo::detail::kMaxThreads}};
    for (Case c : cases) {
        SCOPED_TRACE(std::string("VEXO_NUM_THREADS='") + c.value + "'");
        setenv("VEXO_NUM_THREADS", c.value, 1);
        EXPECT_EXIT(std::exit(vexo::numThreads() == c.want ? 0 : 1), ::testing::ExitedWithCode(0), "");
    }
    // A count set before the first use wins over the environment.
    setenv("VEXO_NUM_THREADS", "3", 1);
    EXPECT_EXIT(
        {
            vexo::setNumThreads(2);
            std::exit(vexo::numThreads() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("VEXO_NUM_THREADS");
}

TEST(ThreadCount, NoThreadIsStartedAtOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A product well above the size at which it splits, at count 1 and at 4.
    auto product = [] {
        vexo::Matrix a(300, 300), b(300, 300);
        a.setAll(0.5);
        b.setAll(0.25);
        vexo::Matrix c = a * b;
        return c[0];
    };
    EXPECT_EXIT(
        {
            const int before = process_threads();
            volatile double v = product();
            (void)v;
            std::exit(process_threads() == before ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            vexo::setNumThreads(4);
            const int before = process_threads();
            volatile double v = product();
            (void)v;
            std::exit(process_threads() > before ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ThreadCount, LibraryResultsHaveOneThreadBits) {
    // Through the public members, at sizes that split without the hook.
    const int n = 300;
    vexo::Matrix a(n, n), b(n, n);
    const std::vector<double> va = random_values(static_cast<long>(n) * n, 7),
                              vb = random_values(static_cast<long>(n) * n, 8);
    for (int i = 0; i < n * n; i++) a[i] = va[static_cast<size_t>(i)], b[i] = vb[static_cast<size_t>(i)];
    for (int i = 0; i < n; i++) a[i * n + i] += 4.0;
    auto all = [&] {
        std::vector<double> out;
        for (vexo::Matrix const& r : {a * b, a.inverse(), a.transpose(), a.copy()})
            out.insert(out.end(), r.data, r.data + static_cast<long>(r.m) * r.n);
        return out;
    };
    const int before = vexo::numThreads();
    vexo::setNumThreads(1);
    const std::vector<double> want = all();
    for (int t : kCounts) {
        SCOPED_TRACE(std::to_string(t) + " threads");
        vexo::setNumThreads(t);
        EXPECT_EQ(vexo::numThreads(), t);
        EXPECT_TRUE(same_bits(all(), want));
    }
    vexo::setNumThreads(before);
}
