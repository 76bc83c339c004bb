// Triplet assembly, duplicates and sparse algebra, against Eigen's sparse
// module and dense references.
#include <vexo/sparsematrix.h>

#include <gtest/gtest.h>

#include <Eigen/Sparse>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing_util.h"

using vexo::Matrix;
using vexo::SparseMatrix;
using vexo_test::eps;
using vexo_test::random_sparse;

namespace {

using EigenSparse = Eigen::SparseMatrix<double>;

// Entry k is (i[k], j[k], x[k]). The count given to the constructor is x.size(), so i and j must
// be at least that long. Nothing here checks the indices, so a test can plant a bad one and let
// build() throw.
struct Triplets {
    int m, n;
    std::vector<int> i, j;
    std::vector<double> x;
    SparseMatrix build() const { return SparseMatrix(m, n, (int)x.size(), i.data(), j.data(), x.data()); }
};

// count triplets in random order, about a third of them repeating a position.
Triplets randomTriplets(int m, int n, int count, unsigned seed) {
    std::mt19937 gen(seed);
    // uniform_int_distribution needs its low end not above its high end, so m and n must be at
    // least 1 even when count is 0. pick yields 0, 1 or 2, and 0 asks for a repeat, hence the
    // third.
    std::uniform_int_distribution<int> ri(0, m - 1), ci(0, n - 1), pick(0, 2);
    std::uniform_real_distribution<double> vd(-1.0, 1.0);
    Triplets t{m, n, {}, {}, {}};
    for (int k = 0; k < count; k++) {
        // The first triplet has nothing to repeat, and earlier(0, -1) would be an invalid range.
        // The source e may itself be a copy, so one position can gather many triplets; fresh draws
        // can also collide, more often in a small matrix.
        if (k > 0 && pick(gen) == 0) {
            std::uniform_int_distribution<int> earlier(0, k - 1);
            const int e = earlier(gen);
            t.i.push_back(t.i[e]);
            t.j.push_back(t.j[e]);
        } else {
            t.i.push_back(ri(gen));
            t.j.push_back(ci(gen));
        }
        t.x.push_back(vd(gen));
    }
    return t;
}

// Duplicates summed in storage order, as setFromTriplets does.
EigenSparse toEigen(SparseMatrix const& A) {
    // Floating-point sums depend on the order of their terms. Walking the columns from start to
    // end hands Eigen each position's duplicates as they are stored, which bit comparisons against
    // the result rely on.
    std::vector<Eigen::Triplet<double> > t;
    for (int j = 0; j < A.n; j++)
        for (int p = A.col_start[j]; p < A.col_start[j + 1]; p++)
            t.emplace_back(A.row_index[p], j, A.values[p]);
    EigenSparse E(A.m, A.n);
    E.setFromTriplets(t.begin(), t.end());
    E.makeCompressed();
    return E;
}

// Rows strictly ascending in every column, counts consistent.
::testing::AssertionResult wellFormed(SparseMatrix const& A) {
    // Spare slots behind the last column are allowed, so nnz may be below capacity, but the last
    // column start must equal nnz exactly.
    if (A.col_start[0] != 0 || A.col_start[A.n] != A.nnz || A.nnz > A.capacity)
        return ::testing::AssertionFailure() << "column starts or nnz inconsistent";
    for (int j = 0; j < A.n; j++)
        for (int p = A.col_start[j]; p < A.col_start[j + 1]; p++) {
            if (A.row_index[p] < 0 || A.row_index[p] >= A.m)
                return ::testing::AssertionFailure() << "row " << A.row_index[p] << " out of range";
            // The first entry of a column has no predecessor in that column, so it is not
            // compared. Equal rows fail as well: rows 0, 2, 2 are refused at the third entry, so
            // success also means that no column holds duplicates.
            if (p > A.col_start[j] && A.row_index[p] <= A.row_index[p - 1])
                return ::testing::AssertionFailure() << "column " << j << " not strictly ascending at " << p;
        }
    return ::testing::AssertionSuccess();
}

// Same pattern and the same bits as Eigen's compressed result.
::testing::AssertionResult sameAsEigen(SparseMatrix const& A, EigenSparse E) {
    // Uncompressed Eigen storage may leave gaps between columns, and its positions would then not
    // line up with col_start. E is a copy, so compressing it leaves the caller's matrix alone.
    E.makeCompressed();
    if (A.m != E.rows() || A.n != E.cols())
        return ::testing::AssertionFailure()
               << "shape " << A.m << "x" << A.n << " vs " << E.rows() << "x" << E.cols();
    // nonZeros() counts stored entries, explicit zeros included, so a position that cancelled to 0
    // must be stored on both sides. Equal counts also keep the loop over p inside both sets of
    // arrays.
    if (A.nnz != E.nonZeros())
        return ::testing::AssertionFailure() << "nnz " << A.nnz << " vs " << E.nonZeros();
    for (int j = 0; j <= A.n; j++)
        if (A.col_start[j] != E.outerIndexPtr()[j])
            return ::testing::AssertionFailure() << "column start " << j;
    for (int p = 0; p < A.nnz; p++) {
        if (A.row_index[p] != E.innerIndexPtr()[p]) return ::testing::AssertionFailure() << "row at " << p;
        if (!vexo_test::same_bits(A.values[p], E.valuePtr()[p]))
            return ::testing::AssertionFailure()
                   << "value at " << p << ": " << A.values[p] << " vs " << E.valuePtr()[p];
    }
    return ::testing::AssertionSuccess();
}

// Each position to within tol * (1 + |reference|).
::testing::AssertionResult near(SparseMatrix const& A, Eigen::MatrixXd const& D, double tol) {
    if (A.m != D.rows() || A.n != D.cols()) return ::testing::AssertionFailure() << "shape";
    Eigen::MatrixXd got = Eigen::MatrixXd::Zero(A.m, A.n);
    // Adding instead of assigning lets A hold duplicates: they are summed here before the
    // comparison. The bound below is absolute near 0 and relative for large references: with tol
    // 1e-12, a reference of 0 allows 1e-12 and one of 1000 about 1e-9.
    for (int j = 0; j < A.n; j++)
        for (int p = A.col_start[j]; p < A.col_start[j + 1]; p++) got(A.row_index[p], j) += A.values[p];
    for (int i = 0; i < A.m; i++)
        for (int j = 0; j < A.n; j++)
            if (std::fabs(got(i, j) - D(i, j)) > tol * (1 + std::fabs(D(i, j))))
                return ::testing::AssertionFailure()
                       << "(" << i << "," << j << "): " << got(i, j) << " vs " << D(i, j);
    return ::testing::AssertionSuccess();
}

}  // namespace

// ---------------------------------------------------------------- triplets

TEST(SparseTriplets, SumsDuplicatesInGivenOrderAndSortsRows) {
    struct Case {
        int m, n, count;
        unsigned seed;
    };
    // Five triplets on a 1x1 matrix all share one position. 40 triplets on 7x3 (21 positions) or
    // 3x9 (27 positions) must repeat some, while 900 on 60x50 leave most of the 3000 positions
    // empty. The last case has a shape but no triplets.
    for (Case c :
         {Case{1, 1, 5, 1}, Case{7, 3, 40, 2}, Case{3, 9, 40, 3}, Case{60, 50, 900, 4}, Case{5, 4, 0, 5}}) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " from " << c.count << " triplets");
        Triplets t = randomTriplets(c.m, c.n, c.count, c.seed);
        SparseMatrix A = t.build();
        // This has to stop the test on failure, because the loops below use the stored rows as
        // indices into sum.
        ASSERT_TRUE(wellFormed(A));
        EXPECT_FALSE(A.hasDuplicates());
        // Capacity follows the number of triplets given, not the number of distinct positions left
        // after summing, and is 1 for an empty list.
        EXPECT_EQ(A.capacity, std::max(c.count, 1));
        // Reference: each position x1 + x2 + ... in triplet order.
        std::vector<double> sum((size_t)c.m * c.n, 0.0);
        std::vector<char> seen((size_t)c.m * c.n, 0);
        for (int k = 0; k < c.count; k++) {
            // Column-major index: in the 7x3 case, row 2 of column 1 is at 1 * 7 + 2 = 9.
            const size_t at = (size_t)t.j[k] * c.m + t.i[k];
            // The first triplet of a position is stored as it is, not added to 0.0: 0.0 + -0.0
            // gives +0.0, which has other bits than -0.0.
            sum[at] = seen[at] ? sum[at] + t.x[k] : t.x[k];
            seen[at] = 1;
        }
        int distinct = 0;
        for (char s : seen) distinct += s;
        EXPECT_EQ(A.nnz, distinct);
        for (int j = 0; j < A.n; j++)
            for (int p = A.col_start[j]; p < A.col_start[j + 1]; p++)
                EXPECT_TRUE(vexo_test::same_bits(A.values[p], sum[(size_t)j * c.m + A.row_index[p]]))
                    << "(" << A.row_index[p] << "," << j << ")";
    }
}

// Row order and column order (rows ascending) take their own paths, and so
// do unordered lists from 2^20 triplets on, short columns or long: the same
// triplets in those orders, a position's triplets kept in their order, give
// the arrays of the unordered list bit for bit.
TEST(SparseTriplets, OrderedInputGivesTheSameArrays) {
    struct Case {
        int m, n, count;
    };
    // The second case spreads its triplets over 131072 columns, about 8 each. The third puts about
    // 350000 in each of 3 columns, where only 4096 rows exist, so nearly all of them are
    // duplicates.
    for (Case c :
         {Case{40, 30, 700}, Case{1 << 17, 1 << 17, (1 << 20) + 3}, Case{1 << 12, 3, (1 << 20) + 1}}) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " from " << c.count << " triplets");
        Triplets t = randomTriplets(c.m, c.n, c.count, 6);
        std::vector<int> by_row(t.x.size()), by_col(t.x.size());
        for (size_t k = 0; k < by_row.size(); k++) by_row[k] = by_col[k] = (int)k;
        // Stability is what keeps a position's duplicates in their original order; an unstable
        // sort could change how their sum rounds. Only the row is compared, so columns within a
        // row stay unordered.
        std::stable_sort(by_row.begin(), by_row.end(), [&](int a, int b) { return t.i[a] < t.i[b]; });
        std::stable_sort(by_col.begin(), by_col.end(),
                         [&](int a, int b) { return t.j[a] != t.j[b] ? t.j[a] < t.j[b] : t.i[a] < t.i[b]; });
        SparseMatrix A = t.build();
        ASSERT_TRUE(wellFormed(A));
        for (std::vector<int> const* order : {&by_row, &by_col}) {
            SCOPED_TRACE(order == &by_row ? "row order" : "column order");
            Triplets u{t.m, t.n, {}, {}, {}};
            for (int k : *order) {
                u.i.push_back(t.i[k]);
                u.j.push_back(t.j[k]);
                u.x.push_back(t.x[k]);
            }
            SparseMatrix B = u.build();
            // The memcmp lengths below come from A, so a B with fewer entries must end the test
            // before its arrays are read.
            ASSERT_EQ(A.nnz, B.nnz);
            EXPECT_EQ(0, std::memcmp(A.col_start, B.col_start, sizeof(int) * (A.n + 1)));
            EXPECT_EQ(0, std::memcmp(A.row_index, B.row_index, sizeof(int) * A.nnz));
            EXPECT_EQ(0, std::memcmp(A.values, B.values, sizeof(double) * A.nnz));
        }
    }
}

TEST(SparseTriplets, KeepsCancellingSumsAndEmptyShapes) {
    // Two triplets meet at row 1 of column 0 and sum to 2.5 - 2.5 = 0.0. The position still
    // counts, so three triplets leave nnz at 2.
    const int i[] = {1, 1, 0}, j[] = {0, 0, 1};
    const double x[] = {2.5, -2.5, 1.0};
    SparseMatrix A(2, 2, 3, i, j, x);
    EXPECT_EQ(A.nnz, 2);
    EXPECT_EQ(A.row_index[0], 1);
    EXPECT_EQ(A.values[0], 0.0);
    // With no triplets the three arrays may be null. Three columns still need 3 + 1 = 4 column
    // starts, all 0, and the capacity is 1 rather than 0.
    SparseMatrix E(0, 3, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(E.nnz, 0);
    EXPECT_EQ(E.capacity, 1);
    EXPECT_EQ(std::vector<int>(E.col_start, E.col_start + 4), std::vector<int>(4, 0));
}

TEST(SparseTriplets, RefusesTripletsOutsideTheMatrix) {
    struct Case {
        int row, col;
        const char* what;
    };
    const Case cases[] = {
        {3, 0, "SparseMatrix: triplet 1 (row 3, column 0) is outside the 3x2 matrix"},
        {-1, 1, "SparseMatrix: triplet 1 (row -1, column 1) is outside the 3x2 matrix"},
        {0, 2, "SparseMatrix: triplet 1 (row 0, column 2) is outside the 3x2 matrix"},
        {2, -1, "SparseMatrix: triplet 1 (row 2, column -1) is outside the 3x2 matrix"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Triplet 0 sits on the last valid position (2, 1), so the error must name triplet 1,
        // counted from 0. Each case breaks one index, by being one too large or negative, and
        // keeps the other valid.
        const int i[] = {2, c.row}, j[] = {1, c.col};
        const double x[] = {1.0, 2.0};
        try {
            SparseMatrix A(3, 2, 2, i, j, x);
            ADD_FAILURE() << "no exception";
        } catch (std::out_of_range const& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
    // Found where the first pass no longer checks the order, past its first run.
    Triplets late = randomTriplets(3, 2, 3000, 7);
    // Only the last of 3000 triplets is bad, at index 2999: row 3 is one past the last row, while
    // column 1 is valid.
    late.i.back() = 3;
    late.j.back() = 1;
    try {
        late.build();
        ADD_FAILURE() << "no exception";
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "SparseMatrix: triplet 2999 (row 3, column 1) is outside the 3x2 matrix");
    }
    // The last in-range row and column are accepted.
    const int i[] = {2}, j[] = {1};
    const double x[] = {1.0};
    EXPECT_EQ(SparseMatrix(3, 2, 1, i, j, x).nnz, 1);
    // A negative dimension or count is reported as invalid_argument, a different type from the
    // out_of_range used for a bad triplet.
    EXPECT_THROW(SparseMatrix(-1, 2, 0, i, j, x), std::invalid_argument);
    EXPECT_THROW(SparseMatrix(1, 2, -1, i, j, x), std::invalid_argument);
}

TEST(SparseTriplets, RowOrderGridMatchesColumnLists) {
    // The stacked smoothing operator [I; Dx; Dy] of a 30 x 30 grid, written row by row.
    const int N = 30, n = N * N;
    std::vector<int> ti, tj;
    std::vector<double> tx;
    std::vector<std::vector<std::pair<int, double> > > cols(n);
    int row = 0;
    // Records each entry twice, as a triplet and in its column's list. Callers pass rows that
    // never decrease, so the triplets are in row order and every column list has ascending rows.
    // The two constructors must therefore agree without any summing.
    auto put = [&](int r, int c, double v) {
        ti.push_back(r);
        tj.push_back(c);
        tx.push_back(v);
        cols[c].push_back({r, v});
    };
    for (int k = 0; k < n; k++) put(row++, k, 1.0);
    // Each equation subtracts a point's right neighbour, so the last gj of a grid line has none.
    // The row advances after both entries are put: gi = 1, gj = 2 fills columns 32 and 33 of one
    // row.
    for (int gi = 0; gi < N; gi++)
        for (int gj = 0; gj + 1 < N; gj++, row++) {
            put(row, gi * N + gj, 2.0);
            put(row, gi * N + gj + 1, -2.0);
        }
    // Here the neighbour lies one grid line further, N columns away: gi = 1, gj = 2 fills columns
    // 32 and 62.
    for (int gi = 0; gi + 1 < N; gi++)
        for (int gj = 0; gj < N; gj++, row++) {
            put(row, gi * N + gj, 2.0);
            put(row, (gi + 1) * N + gj, -2.0);
        }
    // By now row is the number of rows: 900 for the identity and 30 * 29 = 870 for each
    // difference, 2640 in all.
    SparseMatrix T(row, n, (int)tx.size(), ti.data(), tj.data(), tx.data()), C(row, cols);
    ASSERT_EQ(T.nnz, C.nnz);
    EXPECT_EQ(0, std::memcmp(T.col_start, C.col_start, sizeof(int) * (n + 1)));
    EXPECT_EQ(0, std::memcmp(T.row_index, C.row_index, sizeof(int) * T.nnz));
    EXPECT_EQ(0, std::memcmp(T.values, C.values, sizeof(double) * T.nnz));
}

// ---------------------------------------------------------------- duplicates

TEST(SparseDuplicates, SumInPlaceInStorageOrder) {
    // Column 0: rows 0, 0, 2; column 1: none; column 2: rows 1, 1, 1.
    SparseMatrix A(3, 3, 0);
    A.insert_no_check(0, 0, 1.0);
    A.insert_no_check(2, 0, 4.0);
    A.insert_no_check(0, 0, 1e-17);
    for (double v : {1.0, 1e-16, -1.0}) A.insert_no_check(1, 2, v);
    ASSERT_TRUE(A.hasDuplicates());
    const int capacity = A.capacity;
    Matrix x = Matrix::zeros(3, 1), before(3, 1), after(3, 1);
    // The ones select columns 0 and 2, the two that hold duplicates, so the product before and
    // after summing covers every entry.
    x.data[0] = 1.0;
    x.data[2] = 1.0;
    A.matprod(0, x.data, before.data);
    A.sumDuplicates();
    EXPECT_FALSE(A.hasDuplicates());
    ASSERT_TRUE(wellFormed(A));
    EXPECT_EQ(A.capacity, capacity);
    // Six entries become three: column 0 keeps rows 0 and 2, column 1 stays empty, and column 2
    // shrinks from three entries to one.
    EXPECT_EQ(std::vector<int>(A.col_start, A.col_start + 4), (std::vector<int>{0, 2, 2, 3}));
    EXPECT_EQ(A.values[0], 1.0 + 1e-17);
    EXPECT_EQ(A.values[1], 4.0);
    // 1.0 + 1e-16 rounds back to 1.0, so summing in storage order gives 0. The other grouping
    // would give about 1.1e-16, which makes the order visible.
    EXPECT_EQ(A.values[2], (1.0 + 1e-16) + -1.0);  // not 1.0 + (1e-16 - 1.0)
    A.matprod(0, x.data, after.data);
    EXPECT_TRUE(vexo_test::unchanged(after, before));
    // get now sees what the products see.
    EXPECT_EQ(A.get(1, 2), (1.0 + 1e-16) + -1.0);
}

TEST(SparseDuplicates, NoneInDistinctEntriesOrEmptyColumns) {
    SparseMatrix A(3, 2, 0);
    EXPECT_FALSE(A.hasDuplicates());
    A.insert_no_check(0, 0, 1.0);
    A.insert_no_check(0, 1, 1.0);  // same row, other column
    A.insert_no_check(1, 1, 1.0);
    EXPECT_FALSE(A.hasDuplicates());
    A.insert_no_check(1, 1, 1.0);
    EXPECT_TRUE(A.hasDuplicates());
}

// ---------------------------------------------------------------- algebra

TEST(SparseAlgebra, TransposeAndProductsAgreeWithEigen) {
    struct Case {
        int m, k, n, countA, countB;
    };
    const Case cases[] = {{1, 1, 1, 1, 1},       {8, 5, 6, 20, 18},       {40, 30, 35, 300, 250},
                          {3, 200, 2, 500, 300}, {120, 90, 4, 5000, 300}, {5, 6, 7, 0, 10}};
    unsigned seed = 10;
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.k << " times " << c.k << "x" << c.n);
        SparseMatrix A = random_sparse(c.m, c.k, c.countA, seed++),
                     B = random_sparse(c.k, c.n, c.countB, seed++);
        EigenSparse EA = toEigen(A), EB = toEigen(B);
        SparseMatrix At = A.transpose();
        ASSERT_TRUE(wellFormed(At));
        // At has strictly ascending rows, so transposing merges A's duplicates, and their sums
        // must match those in EA. Converting Eigen's transpose to EigenSparse makes it
        // column-major, so the arrays can be compared directly.
        EXPECT_TRUE(sameAsEigen(At, EigenSparse(EA.transpose())));
        SparseMatrix C = A * B;
        ASSERT_TRUE(wellFormed(C));
        // Duplicates enter the product one by one: compare with summed operands to rounding.
        EXPECT_TRUE(near(C, Eigen::MatrixXd(EA) * Eigen::MatrixXd(EB), 64 * eps * c.k));
        // sumDuplicates changes its object in place, so it runs on copies. A must keep any
        // duplicates for the normalMatrix call further down.
        SparseMatrix Bs(B);
        Bs.sumDuplicates();
        SparseMatrix As(A);
        As.sumDuplicates();
        EXPECT_TRUE(sameAsEigen(As * Bs, EigenSparse(EA * EB)));
        SparseMatrix N = A.normalMatrix();
        ASSERT_TRUE(wellFormed(N));
        EigenSparse EAt = EA.transpose();
        EXPECT_TRUE(sameAsEigen(As.normalMatrix(), EigenSparse(EAt * EA)));
        // Each entry of the normal matrix sums over the m rows of A, so the rounding allowance
        // grows with m, as it grows with k for the product.
        EXPECT_TRUE(near(N, Eigen::MatrixXd(EA).transpose() * Eigen::MatrixXd(EA), 64 * eps * c.m));
    }
}

TEST(SparseAlgebra, SumDifferenceAndScalingAgreeWithEigen) {
    struct Case {
        int m, n, countA, countB;
    };
    unsigned seed = 40;
    for (Case c : {Case{1, 1, 1, 0}, Case{6, 4, 10, 12}, Case{50, 40, 400, 300}, Case{3, 3, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n);
        SparseMatrix A = random_sparse(c.m, c.n, c.countA, seed++),
                     B = random_sparse(c.m, c.n, c.countB, seed++);
        EigenSparse EA = toEigen(A), EB = toEigen(B);
        SparseMatrix S = A + B, D = A - B, H = A * -0.5;
        // H is left out because the duplicates it may still hold would fail the strict row order.
        for (SparseMatrix const* R : {&S, &D}) ASSERT_TRUE(wellFormed(*R));
        EXPECT_TRUE(sameAsEigen(S, EigenSparse(EA + EB)));
        EXPECT_TRUE(sameAsEigen(D, EigenSparse(EA - EB)));
        // Scaling keeps duplicates: compare after summing them.
        EXPECT_EQ(H.nnz, A.nnz);
        H.sumDuplicates();
        EXPECT_TRUE(near(H, Eigen::MatrixXd(EA) * -0.5, 2 * eps));
        SparseMatrix G(A);
        G *= 2.0;
        // Scaling in place must leave every entry in its slot, so the values can be compared index
        // by index, and doubling is exact.
        for (int p = 0; p < A.nnz; p++) EXPECT_EQ(G.values[p], 2.0 * A.values[p]);
    }
    // A position cancelling to 0 stays stored.
    SparseMatrix A(2, 2, 0);
    A.insert_no_check(1, 1, 3.0);
    SparseMatrix Z = A - A;
    EXPECT_EQ(Z.nnz, 1);
    EXPECT_EQ(Z.values[0], 0.0);
}

TEST(SparseAlgebra, ShapesThatDoNotFitAreRefused) {
    // No entries are inserted, so the shapes alone must cause the refusal. A and C both have 6
    // positions, and the 2x2 operand below matches A's rows but not its columns, so a sum has to
    // compare both dimensions.
    SparseMatrix A(2, 3, 0), B(2, 3, 0), C(3, 2, 0);
    struct Case {
        const char* what;
        // Wrapping the operation delays it until the try block below. The lambdas hold references
        // to A, B and C, which outlive the table.
        std::function<void()> call;
    };
    const Case cases[] = {
        {"SparseMatrix product: A is 2x3, B is 2x3", [&] { (void)(A * B); }},
        {"SparseMatrix sum: A is 2x3, B is 3x2", [&] { (void)(A + C); }},
        {"SparseMatrix difference: A is 2x3, B is 3x2", [&] { (void)(A - C); }},
        {"SparseMatrix sum: A is 2x3, B is 2x2", [&] { (void)(A + SparseMatrix(2, 2, 0)); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
    EXPECT_EQ((A * C).m, 2);  // 2x3 times 3x2 fits
}
