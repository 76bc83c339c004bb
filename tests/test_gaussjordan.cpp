// The blocked Gauss-Jordan kernel against the plain elimination, bit for bit,
// on every instruction set's path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <vexo/matrix.h>

#include "cpu.h"
#include "gaussjordan.h"
#include "testing_util.h"

using vexo::Matrix;
using namespace vexo_test;

namespace {

struct Path {
    const char* name;
    vexo::detail::Isa isa;
    void (*f)(double*, double*, int, double*);
};

const Path kPaths[] = {
    {"portable", vexo::detail::Isa::sse2, vexo::detail::gj_invert_portable},
    {"avx2", vexo::detail::Isa::avx2, vexo::detail::gj_invert_avx2},
    {"avx512", vexo::detail::Isa::avx512, vexo::detail::gj_invert_avx512},
};

class GaussJordan : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (!vexo::detail::cpu_has(GetParam().isa))
            GTEST_SKIP() << "the " << GetParam().name << " path needs an instruction set this machine lacks";
    }

    Matrix invert(Matrix const& a) const {
        Matrix w = a.copy(), x = Matrix::eye(a.m);
        std::vector<double> work(vexo::detail::gj_work_size(a.m));
        GetParam().f(w.data, x.data, a.m, work.data());
        return x;
    }
};

// The first element whose bits differ, or "".  NaNs match any NaN: which
// operand's payload an operation keeps is the compiler's choice.
std::string mismatch(Matrix const& got, Matrix const& want) {
    for (int k = 0; k < want.m * want.n; k++)
        if (!same_bits(got[k], want[k]) && !(std::isnan(got[k]) && std::isnan(want[k]))) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "(%d, %d): got %a want %a", k / want.n, k % want.n, got[k],
                          want[k]);
            return buf;
        }
    return "";
}

enum class Kind { plain, zeros, extremes, infinite, singular, blocks, zero_column };

// Entries in [-1, 1) with, by kind: signed zeros in a third of the places;
// rows and columns scaled by 2^-500 .. 2^500 (pivots and multipliers far
// apart, products that overflow or underflow); an infinity; two equal rows;
// nothing off diagonal blocks of three, with negative pivots (an inverse
// full of zeros whose signs come from the columns no pivot has reached yet,
// and through a pivot's swap); a column of
// zeros (an infinite reciprocal pivot, whose products with those columns'
// zeros are NaN).
Matrix sample(int n, Kind kind, unsigned seed) {
    Matrix a = random_matrix(n, n, seed);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> e(-500, 500), pick(0, 2);
    switch (kind) {
        case Kind::zeros:
            for (int k = 0; k < n * n; k++)
                if (pick(gen) == 0) a[k] = k % 2 ? -0.0 : 0.0;
            break;
        case Kind::extremes: {
            std::vector<int> re(n), ce(n);
            for (int i = 0; i < n; i++) re[i] = e(gen), ce[i] = e(gen) / 2;
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++) a(i, j) = std::ldexp(a(i, j), re[i] + ce[j]);
            break;
        }
        case Kind::infinite: a(n / 2, n / 3) = -kInf; break;
        case Kind::singular:
            for (int j = 0; j < n; j++) a(n - 1, j) = a(0, j);
            break;
        case Kind::blocks:
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++)
                    if (i / 3 != j / 3) a(i, j) = (i + j) % 2 ? -0.0 : 0.0;
            for (int i = 0; i < n; i++) a(i, i) = i % 3 == 1 ? 0.25 * a(i, i) : -2.0 - a(i, i);
            break;
        case Kind::zero_column:
            for (int i = 0; i < n; i++) a(i, n / 2) = 0.0;
            break;
        default: break;
    }
    return a;
}

// Orders below, at and beyond a vector, a register strip (4, 8, 16, 32
// columns), the 8-pivot group of the panel, the 64-pivot panel and the
// 64-column block, and two panels (from there a panel's first block of W goes
// straight into the next panel's copy), up to five panels.
TEST_P(GaussJordan, MatchesPlainEliminationBitForBit) {
    const char* names[] = {"plain",    "signed zeros", "huge and tiny", "an infinity",
                           "singular", "blocks of 3",  "a zero column"};
    unsigned seed = 1;
    for (int n : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 127, 128, 129, 131, 200, 300}) {
        for (Kind kind : {Kind::plain, Kind::zeros, Kind::extremes, Kind::infinite, Kind::singular,
                          Kind::blocks, Kind::zero_column}) {
            if (n == 1 && kind == Kind::singular) continue;
            Matrix a = sample(n, kind, seed++);
            EXPECT_EQ(mismatch(invert(a), gauss_jordan_reference(a)), "")
                << "n=" << n << ", " << names[static_cast<int>(kind)];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Path, GaussJordan, testing::ValuesIn(kPaths),
                         [](testing::TestParamInfo<Path> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
