// Independent objects used from several threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <vexo/matrix.h>

using vexo::Matrix;

namespace {

int load(int const& c) { return __atomic_load_n(&c, __ATOMIC_RELAXED); }

}  // namespace

TEST(Threads, CountersStayExact) {
    const int a0 = load(Matrix::acount), g0 = load(Matrix::gcount);
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; t++)
        pool.emplace_back([] {
            for (int k = 0; k < 200000; k++) {
                Matrix a(2, 2), b(a), c;
                c = b;
            }
        });
    for (auto& th : pool) th.join();
    EXPECT_EQ(load(Matrix::acount), a0);
    EXPECT_EQ(load(Matrix::gcount), g0);
}

TEST(Threads, SizeMismatchTextIsPerThread) {
    // With one shared buffer another thread's sizes show up in the text read.
    const int T = 4;
    std::vector<int> wrong(T, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < T; t++)
        pool.emplace_back([t, &wrong] {
            Matrix a(t + 1, 2), b(2, t + 5);
            Matrix::size_mismatch e(a, b);
            const std::string want =
                "Dimension mismatch exception: " + std::to_string(t + 1) + "x2 != 2x" + std::to_string(t + 5);
            for (int k = 0; k < 20000; k++) wrong[t] += std::string(e.what()) != want;
        });
    for (auto& th : pool) th.join();
    for (int t = 0; t < T; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}
