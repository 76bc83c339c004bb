// The dense product kernel against the plain i-j-k loop, bit for bit, on every
// instruction set's path and through Matrix::operator*.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <vexo/matrix.h>

#include "cpu.h"
#include "matmul.h"

namespace {

using GemmFn = void (*)(int, int, int, const double*, const double*, double*);

// The order of operations the kernel must reproduce.
void reference(int m, int n, int k, const double* A, const double* B, double* C) {
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++) {
            double sum = 0.0;
            for (int p = 0; p < k; p++) sum = sum + A[(long)i * k + p] * B[(long)p * n + j];
            C[(long)i * n + j] = sum;
        }
}

// The NaN that x86 produces for 0*inf and inf-inf.  Using it as the input NaN
// too makes every NaN in play the same bits, so the comparison does not hinge
// on which operand's payload an add keeps (the compiler may swap them).
double hw_nan() {
    double z = 0.0, inf = std::numeric_limits<double>::infinity();
    volatile double a = z, b = inf;
    return a * b;
}

enum class Fill { finite, specials, extremes };

// Random entries spread over 2^-40 .. 2^40 with both signs, so partial sums
// cancel and any reordering of the sum changes low bits; plus signed zeros
// and, beyond finite, a sprinkling of infinities and NaNs.  extremes also
// mixes in magnitudes near the top of the range (products overflow, sums
// reach infinity from finite terms) and subnormals (products underflow).
std::vector<double> random_data(std::size_t count, unsigned seed, Fill fill) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> mant(0.5, 1.0);
    std::uniform_int_distribution<int> expo(-40, 40), huge(1000, 1023), tiny(-1074, -1030), pick(0, 999);
    const double inf = std::numeric_limits<double>::infinity(), nan = hw_nan();
    const bool specials = fill != Fill::finite, extremes = fill == Fill::extremes;
    std::vector<double> v(count);
    for (double& x : v) {
        int r = pick(rng);
        double sign = r % 2 ? -1.0 : 1.0;
        if (r < 50)
            x = 0.0;
        else if (r < 100)
            x = -0.0;
        else if (specials && r < 102)
            x = inf;
        else if (specials && r < 104)
            x = -inf;
        else if (specials && r < 105)
            x = nan;
        else if (extremes && r < 250)
            x = std::ldexp(mant(rng), huge(rng)) * sign;
        else if (extremes && r < 400)
            x = std::ldexp(mant(rng), tiny(rng)) * sign;
        else
            x = std::ldexp(mant(rng), expo(rng)) * sign;
    }
    return v;
}

std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

std::string hex(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%a", x);
    return buf;
}

// Runs f on (m, n, k) with C prefilled with garbage, and returns the first
// element whose bits differ from want, or "" when all agree.
std::string mismatch(GemmFn f, int m, int n, int k, std::vector<double> const& A,
                     std::vector<double> const& B, std::vector<double> const& want) {
    std::size_t mn = (std::size_t)m * n;
    std::vector<double> got(mn + 1, -12345.678);
    f(m, n, k, A.data(), B.data(), got.data());
    if (bits(got[mn]) != bits(-12345.678)) return "wrote past the end of C";
    for (std::size_t e = 0; e < mn; e++)
        if (bits(got[e]) != bits(want[e]))
            return "element (" + std::to_string(e / n) + ", " + std::to_string(e % n) + "): got " +
                   hex(got[e]) + " want " + hex(want[e]);
    return "";
}

struct Path {
    const char* name;
    vexo::detail::Isa isa;
    GemmFn f;
};

const Path kPaths[] = {
    {"portable", vexo::detail::Isa::sse2, vexo::detail::gemm_portable},
    {"avx2", vexo::detail::Isa::avx2, vexo::detail::gemm_avx2},
    {"avx512", vexo::detail::Isa::avx512, vexo::detail::gemm_avx512},
};

// Each test runs once per path; a path this machine cannot run is skipped.
class Gemm : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (!vexo::detail::cpu_has(GetParam().isa))
            GTEST_SKIP() << "the " << GetParam().name << " path needs an instruction set this machine lacks";
    }
};

struct Shape {
    int m, n, k;
};

// Products small enough to work on A and B as they are, and larger ones
// that are packed and blocked: tiny and odd sizes, every kind of partial
// register tile (columns left over after 32-, 16-, 8-, 4- and 2-wide
// vectors), narrow B, shallow A, k past one panel of 256 or 512 (partial sums
// stored and reloaded), m past one row block, n past one column panel, k far
// larger than m and n, and a few rows against a B too large for cache.
const Shape kShapes[] = {
    // unpacked
    {1, 1, 1},
    {2, 3, 4},
    {3, 3, 3},
    {4, 4, 4},
    {7, 5, 3},
    {10, 10, 10},
    {1, 7, 300},
    {31, 31, 31},
    {6, 47, 100},
    {41, 41, 41},
    {65, 65, 65},
    {7, 129, 65},
    {129, 7, 65},
    {65, 1, 129},
    {1, 129, 65},
    {65, 31, 300},
    {300, 13, 400},
    {130, 140, 5},
    {5, 301, 700},
    // blocked
    {129, 129, 129},
    {71, 45, 333},
    {97, 33, 520},
    {7, 2053, 70},
    {200, 27, 513},
    {103, 95, 1029},
    {13, 31, 2600},
    // blocked, a single strip of rows
    {5, 1453, 1447},
};

TEST_P(Gemm, MatchesPlainLoopBitForBit) {
    const char* fills[] = {"finite", "with inf/nan", "with inf/nan, huge and subnormal"};
    unsigned seed = 1;
    for (Shape s : kShapes) {
        for (Fill fill : {Fill::finite, Fill::specials, Fill::extremes}) {
            auto A = random_data((std::size_t)s.m * s.k, seed++, fill);
            auto B = random_data((std::size_t)s.k * s.n, seed++, fill);
            std::vector<double> want((std::size_t)s.m * s.n);
            reference(s.m, s.n, s.k, A.data(), B.data(), want.data());
            EXPECT_EQ(mismatch(GetParam().f, s.m, s.n, s.k, A, B, want), "")
                << s.m << "x" << s.k << " * " << s.k << "x" << s.n << " " << fills[static_cast<int>(fill)];
        }
    }
}

// Every product is -0.0, so the plain loop gives 0.0 + (-0.0) + ... = +0.0;
// an accumulator seeded with the first product would give -0.0.
TEST_P(Gemm, SumOfNegativeZerosIsPositiveZero) {
    for (Shape s : {Shape{3, 3, 3}, Shape{5, 9, 1}, Shape{71, 45, 333}, Shape{13, 70, 600}}) {
        std::vector<double> A((std::size_t)s.m * s.k, 1.0), B((std::size_t)s.k * s.n, -0.0);
        std::vector<double> C((std::size_t)s.m * s.n, -1.0);
        GetParam().f(s.m, s.n, s.k, A.data(), B.data(), C.data());
        for (double c : C) ASSERT_EQ(bits(c), bits(0.0)) << s.m << "x" << s.n << "x" << s.k;
    }
}

// k = 0 gives +0.0 everywhere; m = 0 or n = 0 writes nothing.
TEST_P(Gemm, EmptyInnerOrOuterDimension) {
    const double x = 7.0;
    for (Shape s : {Shape{3, 5, 0}, Shape{100, 90, 0}}) {
        std::vector<double> C((std::size_t)s.m * s.n, -1.0);
        GetParam().f(s.m, s.n, 0, &x, &x, C.data());
        for (double c : C) ASSERT_EQ(bits(c), bits(0.0)) << s.m << "x" << s.n;
    }
    for (Shape s : {Shape{0, 5, 4}, Shape{5, 0, 4}, Shape{0, 0, 0}}) {
        double C = -1.0;
        std::vector<double> A((std::size_t)s.m * s.k + 1, x), B((std::size_t)s.k * s.n + 1, x);
        GetParam().f(s.m, s.n, s.k, A.data(), B.data(), &C);
        EXPECT_EQ(C, -1.0) << s.m << "x" << s.n;
    }
}

INSTANTIATE_TEST_SUITE_P(Path, Gemm, testing::ValuesIn(kPaths), [](testing::TestParamInfo<Path> const& info) {
    return std::string(info.param.name);
});

// Through the library and its run-time choice of path.
TEST(MatrixProduct, MatchesPlainLoop) {
    unsigned seed = 100;
    for (Shape s : {Shape{3, 3, 3}, Shape{4, 4, 4}, Shape{129, 65, 300}}) {
        vexo::Matrix a(s.m, s.k), b(s.k, s.n);
        auto A = random_data((std::size_t)s.m * s.k, seed++, Fill::specials);
        auto B = random_data((std::size_t)s.k * s.n, seed++, Fill::specials);
        std::memcpy(a.data, A.data(), A.size() * sizeof(double));
        std::memcpy(b.data, B.data(), B.size() * sizeof(double));
        std::vector<double> want((std::size_t)s.m * s.n);
        reference(s.m, s.n, s.k, A.data(), B.data(), want.data());
        vexo::Matrix c = a * b;
        ASSERT_EQ(c.m, s.m);
        ASSERT_EQ(c.n, s.n);
        EXPECT_EQ(std::memcmp(c.data, want.data(), want.size() * sizeof(double)), 0) << s.m << "x" << s.n;
    }
}

}  // namespace
