// Matrix handle semantics, counters, fills, printing and arithmetic.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <vexo/matrix.h>

#include "cpu.h"
#include "dense.h"
#include "storage.h"
#include "testing_util.h"

using vexo::Matrix;
using vexo_test::make;
using vexo_test::unchanged;

namespace {

// Counter deltas over a scope.
struct Counters {
    // Both counters are snapshotted at construction and only differences are reported, so handles
    // and blocks alive elsewhere do not matter. The tests below expect acount to follow the
    // element blocks and gcount the Matrix objects, empty ones included.
    int a0 = Matrix::acount, g0 = Matrix::gcount;
    int da() const { return Matrix::acount - a0; }
    int dg() const { return Matrix::gcount - g0; }
};

// Only one stdout capture can be active at a time, so the text must be collected before another
// capture begins.
std::string printed(Matrix const& a) {
    testing::internal::CaptureStdout();
    a.print();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(MatrixLifetime, EmptyHandleAndZeroByZeroAreDistinct) {
    // The snapshot sits outside the inner scope, so the checks after it run once every handle made
    // inside has been destroyed.
    Counters c;
    {
        Matrix e;
        EXPECT_EQ(e.m, 0);
        EXPECT_EQ(e.n, 0);
        EXPECT_EQ(e.data, nullptr);
        EXPECT_EQ(e.refcount, nullptr);
        EXPECT_EQ(c.da(), 0);
        // An empty handle counts as a handle although it owns no block.
        EXPECT_EQ(c.dg(), 1);
        // Having a refcount, not the size, tells the two apart: both report 0x0, but this one owns
        // a block.
        Matrix z(0, 0);
        EXPECT_NE(z.refcount, nullptr);
        EXPECT_EQ(c.da(), 1);
        Matrix ce = e.copy();  // the copy of an empty handle owns a block
        EXPECT_NE(ce.refcount, nullptr);
        EXPECT_EQ(c.da(), 2);
    }
    EXPECT_EQ(c.da(), 0);
    EXPECT_EQ(c.dg(), 0);
}

TEST(MatrixLifetime, SharingAndCountersFollowTheHandles) {
    Counters c;
    {
        Matrix A(2, 3);
        Matrix B(A);
        EXPECT_EQ(c.da(), 1);
        EXPECT_EQ(c.dg(), 2);
        // The copy constructor shares the block, so a write through B shows in A.
        B(0, 0) = 5.0;
        EXPECT_EQ(A.get(0, 0), 5.0);
        EXPECT_EQ(*A.refcount, 2);

        // The new 4x4 block raises acount to 2. B gives up its share of the 2x3 block, which
        // leaves A as its sole owner, and once the temporary is gone gcount is back at 2 while the
        // 4x4 block lives on in B.
        B = Matrix(4, 4);  // the temporary dies at the end of the statement
        EXPECT_EQ(c.da(), 2);
        EXPECT_EQ(c.dg(), 2);
        EXPECT_EQ(*A.refcount, 1);
        EXPECT_EQ(B.m, 4);

        Matrix C = A.copy();
        C(0, 0) = 7.0;
        EXPECT_EQ(A.get(0, 0), 5.0);

        // Assigning an empty handle releases the only handle's block.
        Matrix empty;
        int before = Matrix::acount;
        C = empty;
        // The block must go at the assignment itself, not when C is destroyed. C's destructor then
        // has nothing left to release, or the final count would fall below zero.
        EXPECT_EQ(Matrix::acount, before - 1);
        EXPECT_EQ(C.data, nullptr);
        EXPECT_EQ(C.refcount, nullptr);
    }
    EXPECT_EQ(c.da(), 0);
    EXPECT_EQ(c.dg(), 0);
}

TEST(MatrixLifetime, SelfAssignmentChangesNothing) {
    Counters c;
    Matrix A = make(1, 2, {1, 2});
    Matrix& alias = A;
    // Both sides are one object holding the sole reference. An assignment that released the old
    // block before taking the new one would drop the count to 0 and free the data it is about to
    // share.
    A = alias;
    EXPECT_EQ(*A.refcount, 1);
    Matrix B(A);
    // Here the objects differ but the block is the same, so comparing object addresses does not
    // catch it: whatever is released and taken must cancel out and leave the count at 2.
    B = A;  // already sharing
    A = B;
    EXPECT_EQ(*A.refcount, 2);
    EXPECT_EQ(A.get(1), 2.0);
    EXPECT_EQ(c.da(), 1);
    EXPECT_EQ(c.dg(), 2);
}

TEST(MatrixLifetime, DirectDestroyNeverReleasesTwice) {
    Counters c;
    {
        Matrix A(2, 2);
        {
            Matrix B(A);
            B.destroy();  // B lets go; the destructor must not release again
            EXPECT_EQ(B.refcount, nullptr);
            EXPECT_EQ(B.data, nullptr);
            EXPECT_EQ(*A.refcount, 1);
        }
        // B has been destroyed twice over by now, once directly and once by its destructor. A
        // second release would have taken this count to 0 and freed the block under A.
        EXPECT_EQ(*A.refcount, 1);
        EXPECT_EQ(c.da(), 1);
        // A is the last owner, so the block is freed at once, while the handle itself is still in
        // scope.
        A.destroy();
        EXPECT_EQ(c.da(), 0);
    }
    // A's destructor has run on a handle already let go; a second release would show as -1.
    EXPECT_EQ(c.da(), 0);
}

TEST(MatrixLifetime, BadDimensionsThrowInvalidArgumentAndCountNothing) {
    Counters c;
    struct Dims {
        // Besides negative sizes, the cases cover element counts too large for an int. 65536 *
        // 65536 is 2^32, which wraps to 0 in 32 bits, so a check made on the wrapped product would
        // take it for a valid empty matrix.
        int m, n;
    } cases[] = {{-1, 2}, {2, -1}, {INT_MAX, 2}, {65536, 65536}};
    for (auto d : cases) {
        EXPECT_THROW(Matrix(d.m, d.n), std::invalid_argument) << d.m << "x" << d.n;
        EXPECT_THROW(Matrix::zeros(d.m, d.n), std::invalid_argument);
    }
    // No destructor runs for an object whose constructor throws, so anything counted before the
    // throw would stay counted.
    EXPECT_EQ(c.da(), 0);
    EXPECT_EQ(c.dg(), 0);
}

TEST(MatrixAccess, LinearIndexIsRowMajor) {
    Matrix a = make(2, 3, {0, 1, 2, 3, 4, 5});
    // With three columns, index 4 is row 4 / 3 = 1, column 4 % 3 = 1. Comparing addresses proves
    // it is the same element, not just an equal value.
    EXPECT_EQ(&a[4], &a(1, 1));
    EXPECT_EQ(a.get(1, 2), 5.0);
    const Matrix& ca = a;
    ca(0, 1) = 9.0;  // writable through a const handle
    EXPECT_EQ(a.get(1), 9.0);
}

TEST(MatrixFill, EyeZerosSetAll) {
    Matrix e23 = Matrix::eye(2, 3), e32 = Matrix::eye(3, 2), e2 = Matrix::eye(2);
    // The ones sit at i * n + i: offsets 0 and 4 for 2x3, 0 and 3 for 3x2, whose third row stays
    // zero. The byte comparison also rejects a -0.0 among the zeros.
    const double r23[] = {1, 0, 0, 0, 1, 0}, r32[] = {1, 0, 0, 1, 0, 0}, r2[] = {1, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(e23.data, r23, sizeof r23));
    EXPECT_EQ(0, std::memcmp(e32.data, r32, sizeof r32));
    EXPECT_EQ(0, std::memcmp(e2.data, r2, sizeof r2));
    Matrix z = Matrix::zeros(2, 2);
    for (int k = 0; k < 4; k++) EXPECT_EQ(z[k], 0.0);
    z.setAll(-1.5);
    for (int k = 0; k < 4; k++) EXPECT_EQ(z[k], -1.5);
}

TEST(MatrixPrint, FixedSixDecimalsTrailingBlank) {
    // Each number is followed by a blank, the last of a row included, so every line ends in a
    // blank and a newline.
    EXPECT_EQ(printed(make(2, 2, {1, 2.5, -3, 0})), "1.000000 2.500000 \n-3.000000 0.000000 \n");
    EXPECT_EQ(printed(Matrix(0, 3)), "");
    // The newline belongs to the row, not to its elements: two rows without columns still print
    // two line ends.
    EXPECT_EQ(printed(Matrix(2, 0)), "\n\n");
}

TEST(MatrixSizeMismatch, Texts) {
    Matrix a(2, 3), b(3, 2);
    Matrix::size_mismatch e(a, b);
    EXPECT_STREQ(e.what(), "Dimension mismatch exception: 2x3 != 3x2");
    EXPECT_STREQ(Matrix::size_mismatch().what(), "Dimension mismatch exception.");
    // The text must also come out through a std::exception reference, as a general handler would
    // see it.
    const std::exception& base = e;
    EXPECT_STREQ(base.what(), "Dimension mismatch exception: 2x3 != 3x2");
}

TEST(MatrixArithmetic, ElementwiseMismatchThrowsAndWritesNothing) {
    // Each right-hand shape differs from 2x3 in one way: both sizes, columns
    // only, rows only, and the shape alone (six elements either way).
    struct Shape {
        int m, n;
        const char* text;
    } const others[] = {{3, 2, "Dimension mismatch exception: 2x3 != 3x2"},
                        {2, 2, "Dimension mismatch exception: 2x3 != 2x2"},
                        {3, 3, "Dimension mismatch exception: 2x3 != 3x3"},
                        {6, 1, "Dimension mismatch exception: 2x3 != 6x1"}};
    Matrix a = make(2, 3, {1, 2, 3, 4, 5, 6});
    // A deep copy is needed here: a second handle on a's block would change along with it and hide
    // a partial write.
    Matrix before = a.copy();
    // Runs one operation and checks the message of the size_mismatch it must throw. Any other
    // exception type is not caught here and fails the test by itself.
    auto expect_mismatch = [](const char* op, auto&& run, const char* text) {
        SCOPED_TRACE(op);
        try {
            run();
            ADD_FAILURE() << "no throw";
        } catch (Matrix::size_mismatch const& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    for (Shape const& o : others) {
        SCOPED_TRACE(o.text);
        Matrix b = Matrix::zeros(o.m, o.n);
        expect_mismatch(
            "+=", [&] { a += b; }, o.text);
        expect_mismatch(
            "-=", [&] { a -= b; }, o.text);
        expect_mismatch(
            "-", [&] { a - b; }, o.text);
        expect_mismatch(
            "+", [&] { a + b; }, o.text);
        expect_mismatch(
            "dot", [&] { a.dot(b); }, o.text);
        // Checked after all five operations, so an in-place operator that wrote some elements
        // before noticing the mismatch is found.
        EXPECT_TRUE(unchanged(a, before));
    }
    // Both hold four elements, so a dot that compared only element counts would accept them.
    Matrix c(2, 2), d(4, 1);
    expect_mismatch(
        "dot", [&] { c.dot(d); }, "Dimension mismatch exception: 2x2 != 4x1");
}

TEST(MatrixArithmetic, InPlaceOperatorsWriteTheSharedBlock) {
    Matrix A = make(1, 3, {1, 2, 3}), C = make(1, 3, {10, 20, 30});
    Matrix B(A);
    // Writes into the block B shares, so B sees 3 + 30 = 33.
    A += C;
    EXPECT_EQ(B.get(2), 33.0);
    Matrix D = A.copy();
    // D has its own block, so this second addition must leave A at 33.
    D += C;
    EXPECT_EQ(A.get(2), 33.0);
    // Source and destination are the same block: the first element goes from 11 to 22.
    A += A;
    EXPECT_EQ(B.get(0), 22.0);
    Matrix S = A * 2.0;  // new block
    EXPECT_EQ(B.get(0), 22.0);
    EXPECT_EQ(S.get(0), 44.0);
    A *= 0.5;
    EXPECT_EQ(B.get(0), 11.0);
    A -= A;
    for (int k = 0; k < 3; k++) EXPECT_EQ(B[k], 0.0);
    Matrix e;
    e *= 3.0;  // empty handle: nothing to scale
    EXPECT_EQ(e.data, nullptr);
}

TEST(MatrixArithmetic, Products) {
    Matrix a = make(2, 3, {1, 2, 3, 4, 5, 6}), b = make(3, 2, {7, 8, 9, 10, 11, 12});
    Matrix p = a * b;
    ASSERT_EQ(p.m, 2);
    ASSERT_EQ(p.n, 2);
    // The first entry is 1*7 + 2*9 + 3*11 = 58. All sums are small integers and exact in a double,
    // so comparing bytes is sound.
    const double want[] = {58, 64, 139, 154};
    EXPECT_EQ(0, std::memcmp(p.data, want, sizeof want));

    testing::internal::CaptureStdout();
    // The inner sizes 3 and 2 differ. Unlike the elementwise operators, the product does not
    // throw: it prints a message to stdout and returns a 0x0 matrix that owns a block.
    Matrix bad = a * a;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid sizes for matrix multiplication\n");
    EXPECT_EQ(bad.m, 0);
    EXPECT_EQ(bad.n, 0);
    EXPECT_NE(bad.refcount, nullptr);

    Matrix row = make(1, 3, {1, -2, 0.5}), col = make(3, 1, {4, 5, 6});
    // dot wants equal shapes, so the row is first turned into a 3x1 column. Both sides are then 4
    // - 10 + 3 = -3, with no rounding.
    Matrix rc = row.transpose();
    EXPECT_EQ((row * col).get(0), rc.dot(col));
    EXPECT_EQ(col.dot(col), 16.0 + 25.0 + 36.0);
}

TEST(MatrixArithmetic, ProductSignedZeroComesFromTheZeroAccumulator) {
    // (-0)*(1) summed from +0.0 gives +0.0, not -0.0.
    Matrix a = make(1, 1, {-0.0}), b = make(1, 1, {1.0});
    Matrix p = a * b;
    // 0.0 and -0.0 compare equal, so only the sign bit can tell them apart.
    EXPECT_FALSE(std::signbit(p.get(0)));
    // With an inner size of 0 each of the 2x3 results is an empty sum, which must still be written
    // as zero.
    Matrix k0a(2, 0), k0b(0, 3);
    Matrix z = k0a * k0b;
    for (int k = 0; k < 6; k++) EXPECT_EQ(z[k], 0.0);
}

TEST(MatrixExtraction, TransposeSubmatrixColumn) {
    // Both sizes are one more than a multiple of 4, so a transpose working in 2x2 or 4x4 blocks is
    // left with an odd row and column.
    Matrix a(37, 45);
    // Every element gets a different, exactly representable value, so one that lands in the wrong
    // place cannot pass unnoticed.
    for (int k = 0; k < 37 * 45; k++) a[k] = k * 0.25 - 3;
    Matrix t = a.transpose();
    ASSERT_EQ(t.m, 45);
    ASSERT_EQ(t.n, 37);
    for (int i = 0; i < 37; i++)
        for (int j = 0; j < 45; j++) ASSERT_EQ(t(j, i), a(i, j));
    Matrix tt = t.transpose();
    EXPECT_EQ(0, std::memcmp(tt.data, a.data, 37 * 45 * sizeof(double)));

    Matrix s = a.submatrix(1, 1, 2, 2);
    EXPECT_EQ(s.get(0, 0), a(1, 1));
    EXPECT_EQ(s.get(1, 1), a(2, 2));
    // The last two arguments are sizes, not end indexes: inclusive ends would give a 1x1 result
    // here.
    Matrix s0 = a.submatrix(0, 0, 0, 0);
    EXPECT_EQ(s0.m, 0);
    EXPECT_EQ(s0.n, 0);

    Matrix c = a.getColumn(2);
    ASSERT_EQ(c.m, 37);
    ASSERT_EQ(c.n, 1);
    for (int i = 0; i < 37; i++) EXPECT_EQ(c[i], a(i, 2));
}

// Large blocks: 2 MiB-aligned and advised for huge pages, where the machine
// allows them; the advice covers whole huge pages only.

TEST(MatrixStorage, AdviceCoversWholeHugePagesOnly) {
    using vexo::detail::whole_huge_pages;
    const std::uintptr_t P = vexo::detail::kHugePageBytes;
    struct Case {
        std::uintptr_t begin;
        std::size_t bytes;
        std::uintptr_t first;
        std::size_t length;
    } const cases[] = {
        {0, P, 0, P},           // exactly one page
        {0, P - 1, 0, 0},       // one byte short of it
        {0, P + 8, 0, P},       // just over: the tail stays unadvised
        {8, P, P, 0},           // misaligned, no whole page inside
        {8, 2 * P - 16, P, 0},  // ends 8 bytes short of the second page's end
        {8, 2 * P - 8, P, P},   // ends on it
        {P - 1, P + 1, P, P},   // starts one byte before a page
        {3 * P, 5 * P + 16, 3 * P, 5 * P},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "begin " << c.begin << ", bytes " << c.bytes);
        // For begin 8 and 2P - 8 bytes, the start rounds up to P and the end is 2P, which leaves
        // one page. For begin 8 and P bytes, both round to P and nothing is left.
        vexo::detail::ByteRange r = whole_huge_pages(c.begin, c.bytes);
        EXPECT_EQ(r.length, c.length);
        // An empty range has no meaningful start, so it is compared only when there is a length.
        if (c.length) {
            EXPECT_EQ(r.begin, c.first);
        }
    }
}

TEST(MatrixStorage, SettingTextDecidesTheHugePath) {
    using vexo::detail::huge_pages_allowed;
    // The brackets mark the setting in force. Both always and madvise permit huge pages; never and
    // an empty text do not.
    EXPECT_TRUE(huge_pages_allowed("always [madvise] never\n"));
    EXPECT_TRUE(huge_pages_allowed("[always] madvise never\n"));
    EXPECT_FALSE(huge_pages_allowed("always madvise [never]\n"));
    EXPECT_FALSE(huge_pages_allowed(""));
}

TEST(MatrixStorage, LargeBlocksAreAlignedBelowTheThresholdNothingChanges) {
    // Stays false where the setting cannot be read, and the test then expects ordinary blocks at
    // every size.
    bool allowed = false;
    if (std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
        char text[128] = {0};
        allowed = std::fgets(text, sizeof text, f) && vexo::detail::huge_pages_allowed(text);
        std::fclose(f);
    }
    const std::size_t at = vexo::detail::kHugeBlockBytes / sizeof(double);
    for (std::size_t count : {at - 1, at, at + 1}) {
        SCOPED_TRACE(testing::Message() << count << " doubles");
        bool huge = false;
        double* p = vexo::detail::allocate_elements(count, huge);
        // The threshold is inclusive: at - 1 elements must take the ordinary path, at and at + 1
        // the huge one if allowed.
        EXPECT_EQ(huge, allowed && count >= at);
        if (huge) {
            EXPECT_EQ((std::uintptr_t)p % vexo::detail::kHugePageBytes, 0u);
        }
        p[0] = 1.0, p[count - 1] = 2.0;  // the whole block is writable
        // The flag from the allocation must be handed back, so that the block is released the way
        // it was obtained.
        vexo::detail::release_elements(p, huge);
    }
    // The same through Matrix: 2048 x 2048 doubles are 32 MiB.
    Matrix a(2048, 2048);
    if (allowed) {
        EXPECT_EQ((std::uintptr_t)a.data % vexo::detail::kHugePageBytes, 0u);
    }
}

TEST(MatrixStorage, ResultsInLargeBlocksKeepTheirBits) {
    // 2049 x 2048: above the threshold, and not a whole number of huge pages.
    const int m = 2049, n = 2048;
    Matrix a(m, n), b(m, n);
    // The two patterns repeat with different periods, neither of which divides the row length, so
    // neighbouring rows differ and a shifted row is noticed.
    for (long k = 0; k < (long)m * n; k++)
        a.data[k] = 0.1 * (double)(k % 1013) - 7, b.data[k] = 1.0 / (1 + k % 97);
    Matrix c = a.copy();
    EXPECT_TRUE(unchanged(c, a));
    Matrix t = a.transpose(), d = a - b, s = a * 0.3;
    ASSERT_EQ(t.m, n);
    ASSERT_EQ(t.n, m);
    for (int i = 0; i < m; i += 7)
        for (int j = 0; j < n; j += 5) {
            ASSERT_EQ(t(j, i), a(i, j)) << i << "," << j;
            ASSERT_TRUE(vexo_test::same_bits(d(i, j), a(i, j) - b(i, j))) << i << "," << j;
            ASSERT_TRUE(vexo_test::same_bits(s(i, j), a(i, j) * 0.3)) << i << "," << j;
        }
    // The strides of 7 and 5 above miss the last row and column, so the final element, in the part
    // beyond the last whole huge page, is checked on its own.
    long last = (long)m * n - 1;
    EXPECT_TRUE(vexo_test::same_bits(d[(int)last], a[(int)last] - b[(int)last]));
}

TEST(MatrixExtraction, TransposeOnEveryPathTheMachineRuns) {
    // Shapes below, at and across the 2x2 and 4x4 blocks, the 64-wide tiles
    // and the streaming stores' 8-row strips (taken where m is a multiple
    // of 8 and the result is 64-byte aligned; asked for on every shape, so
    // the others check the fallback).
    struct Path {
        const char* name;
        void (*run)(int, int, const double*, double*, bool);
        bool runs;
    } const paths[] = {
        {"portable", vexo::detail::transpose_portable, true},
        {"avx2", vexo::detail::transpose_avx2, vexo::detail::cpu_has(vexo::detail::Isa::avx2)}};
    const int shapes[][2] = {{1, 1},    {1, 7},    {7, 1}, {3, 5},  {4, 4},  {5, 9},   {64, 64},
                             {65, 130}, {131, 67}, {8, 1}, {8, 13}, {16, 4}, {24, 67}, {136, 64}};
    for (Path const& p : paths) {
        // GTEST_SKIP would end the whole test, so a path that cannot run is only reported and
        // passed over.
        if (!p.runs) {
            std::printf("transpose: the %s path needs a CPU this machine lacks; not tested\n", p.name);
            continue;
        }
        for (bool stream : {false, true})
            for (int offset : {0, 1})
                for (auto const& sh : shapes) {
                    int m = sh[0], n = sh[1];
                    SCOPED_TRACE(testing::Message() << p.name << " " << m << "x" << n
                                                    << (stream ? " streamed" : "") << " at +" << offset);
                    // The 16 spare doubles cover up to 7 steps to a 64-byte boundary, the offset
                    // of 1 and the guard element after the result. The -1.0 fill can never equal a
                    // source value, since those are all positive.
                    std::vector<double> a((size_t)m * n), buffer((size_t)m * n + 16, -1.0);
                    // offset 0 on a 64-byte boundary, 1 a double past one.
                    double* t = buffer.data();
                    while (reinterpret_cast<std::uintptr_t>(t) % 64) t++;
                    t += offset;
                    for (size_t k = 0; k < a.size(); k++) a[k] = (double)k + 0.5;
                    p.run(m, n, a.data(), t, stream);
                    // Element (i, j) of the m x n source, at i * n + j, must land at j * m + i in
                    // the result, whose rows are m long.
                    for (int i = 0; i < m; i++)
                        for (int j = 0; j < n; j++)
                            ASSERT_EQ(t[(size_t)j * m + i], a[(size_t)i * n + j]) << i << "," << j;
                    // The first double past the result must still hold the fill value.
                    ASSERT_EQ(t[(size_t)m * n], -1.0) << "written past the result";
                }
    }
}
