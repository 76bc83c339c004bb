// SparseMatrix storage, growth, element access, products and printing.
#include <vexo/sparsematrix.h>

#include <gtest/gtest.h>

#include <Eigen/Sparse>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing_util.h"

using vexo::Matrix;
using vexo::SparseMatrix;

using namespace vexo_test;

namespace {

// Column j occupies the index range from col_start[j] up to, but not including, col_start[j + 1],
// so there are n + 1 offsets. A 0x0 matrix still has one. Do not call this on a released matrix:
// its col_start is null, and one element is read even when n is 0.
std::vector<int> starts(SparseMatrix const& A) {
    return std::vector<int>(A.col_start, A.col_start + A.n + 1);
}
// Stops at nnz rather than capacity, so spare slots never enter a comparison.
std::vector<int> rows(SparseMatrix const& A) { return std::vector<int>(A.row_index, A.row_index + A.nnz); }
std::vector<double> vals(SparseMatrix const& A) { return std::vector<double>(A.values, A.values + A.nnz); }

// A released matrix differs from a constructed 0x0 one, which keeps a capacity of 1 and a
// one-element col_start; here all three arrays must be null.
void expectReleased(SparseMatrix const& A) {
    EXPECT_EQ(A.m, 0);
    EXPECT_EQ(A.n, 0);
    EXPECT_EQ(A.capacity, 0);
    EXPECT_EQ(A.nnz, 0);
    EXPECT_EQ(A.values, nullptr);
    EXPECT_EQ(A.row_index, nullptr);
    EXPECT_EQ(A.col_start, nullptr);
}

// gtest allows one stdout capture at a time, so call this only while none is open.
std::string printed(SparseMatrix const& A, const char* name) {
    testing::internal::CaptureStdout();
    A.printMatlab(name);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Rebuilds the matrix from the raw arrays, taking the column from the loop and the row from
// row_index, so the reference product does not depend on matprod or operator*.
Eigen::SparseMatrix<double> toEigen(SparseMatrix const& A) {
    std::vector<Eigen::Triplet<double> > t;
    for (int j = 0; j < A.n; j++)
        for (int p = A.col_start[j]; p < A.col_start[j + 1]; p++)
            t.emplace_back(A.row_index[p], j, A.values[p]);
    Eigen::SparseMatrix<double> E(A.m, A.n);
    E.setFromTriplets(t.begin(), t.end());  // sums duplicates
    return E;
}

}  // namespace

TEST(SparseConstruct, EmptyWithCapacity) {
    // A requested capacity below 1 is raised to 1, so there is always at least one slot; larger
    // requests are taken as they are.
    struct Case {
        int m, n, cap, wantCap;
    } cases[] = {{3, 4, 0, 1}, {3, 4, -7, 1}, {2, 2, 10, 10}, {0, 0, 1, 1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << ", capacity " << c.cap);
        SparseMatrix A(c.m, c.n, c.cap);
        EXPECT_EQ(A.m, c.m);
        EXPECT_EQ(A.n, c.n);
        EXPECT_EQ(A.capacity, c.wantCap);
        EXPECT_EQ(A.nnz, 0);
        EXPECT_EQ(starts(A), std::vector<int>(c.n + 1, 0));
        // Runs over the capacity because nnz is 0 here; the unused slots themselves must be
        // zero-filled.
        for (int k = 0; k < A.capacity; k++) {
            EXPECT_EQ(A.values[k], 0.0);
            EXPECT_EQ(A.row_index[k], 0);
        }
    }
}

TEST(SparseConstruct, FromDense) {
    SparseMatrix Z(Matrix::zeros(2, 3));
    EXPECT_EQ(Z.m, 2);
    EXPECT_EQ(Z.n, 3);
    EXPECT_EQ(Z.nnz, 0);
    EXPECT_EQ(Z.capacity, 1);
    EXPECT_EQ(starts(Z), std::vector<int>(4, 0));

    // NaN compares unequal to 0.0 and is kept; -0.0 compares equal and is dropped.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SparseMatrix N(make(2, 2, {0.0, -0.0, nan, 0.0}));
    ASSERT_EQ(N.nnz, 1);
    EXPECT_EQ(N.capacity, 1);
    EXPECT_EQ(N.row_index[0], 1);
    EXPECT_TRUE(std::isnan(N.values[0]));
    // The NaN sits in row 1 of column 0, so column 0 holds one entry and the empty column 1
    // repeats the offset.
    EXPECT_EQ(starts(N), (std::vector<int>{0, 1, 1}));

    // Column by column, rows ascending; capacity is exactly the count.
    SparseMatrix A(make(3, 3, {1, 0, 2, 0, 0, 3, 4, 5, 0}));
    EXPECT_EQ(A.capacity, 5);
    // The dense rows are (1 0 2), (0 0 3), (4 5 0). Column 0 gives 1 and 4, column 1 gives 5 and
    // column 2 gives 2 and 3, so the counts 2, 1, 2 accumulate to these offsets.
    EXPECT_EQ(starts(A), (std::vector<int>{0, 2, 3, 5}));
    EXPECT_EQ(rows(A), (std::vector<int>{0, 2, 2, 0, 1}));
    EXPECT_EQ(vals(A), (std::vector<double>{1, 4, 5, 2, 3}));
}

TEST(SparseConstruct, FromColumnListsSortsCallersLists) {
    // The outer index is the column and each pair is (row, value). Pairs sort by row and then by
    // value, so the two entries for row 1 are stored as 2 before 4. They stay separate entries
    // rather than being summed.
    std::vector<std::vector<std::pair<int, double> > > cols = {
        {{2, 1.0}, {0, 3.0}}, {{1, 4.0}, {1, 2.0}}, {}};
    SparseMatrix A(3, cols);
    EXPECT_EQ(A.m, 3);
    EXPECT_EQ(A.n, 3);
    EXPECT_EQ(A.nnz, 4);
    EXPECT_EQ(A.capacity, 4);
    EXPECT_EQ(starts(A), (std::vector<int>{0, 2, 4, 4}));
    EXPECT_EQ(rows(A), (std::vector<int>{0, 2, 1, 1}));
    EXPECT_EQ(vals(A), (std::vector<double>{3.0, 1.0, 2.0, 4.0}));
    // The sort happens in the caller's own vectors; code that needs its original order afterwards
    // has to keep a copy.
    EXPECT_EQ(cols[0], (std::vector<std::pair<int, double> >{{0, 3.0}, {2, 1.0}}));
    EXPECT_EQ(cols[1], (std::vector<std::pair<int, double> >{{1, 2.0}, {1, 4.0}}));

    // The column count comes from the outer vector's size, here 2, and the row count from the
    // first argument.
    std::vector<std::vector<std::pair<int, double> > > none(2);
    SparseMatrix E(5, none);
    EXPECT_EQ(E.capacity, 1);
    EXPECT_EQ(E.nnz, 0);
    EXPECT_EQ(starts(E), std::vector<int>(3, 0));
}

TEST(SparseAccess, GetInsertsHaveDoesNot) {
    SparseMatrix A(2, 2, 1);
    // The reference points straight into values[]. The insertion further down outgrows the
    // capacity of 1 and replaces that array, so r must not be used after it.
    double& r = A.get(1, 1);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(&r, &A.values[0]);
    EXPECT_EQ(A.nnz, 1);
    EXPECT_EQ(starts(A), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(A.have(1, 1), 1);
    EXPECT_EQ(A.have(0, 1), 0);
    EXPECT_EQ(A.nnz, 1);

    // A duplicate lands after the existing entry; growth from a full capacity
    // of 1 is max(1 + 8, trunc(1.2)) = 9.
    double& d = A.insert_no_check(1, 1, 5.0);
    EXPECT_EQ(&d, &A.values[1]);
    EXPECT_EQ(A.nnz, 2);
    EXPECT_EQ(A.capacity, 9);
    EXPECT_EQ(vals(A), (std::vector<double>{0.0, 5.0}));
    // With duplicates present, get() returns the first stored one, here 0.0, not the sum 5.0, and
    // adds nothing.
    EXPECT_EQ(A.get(1, 1), 0.0);
    EXPECT_EQ(A.nnz, 2);

    // get() writes through; a missing row before existing ones goes in front.
    A.get(1, 1) = 7.0;
    A.get(0, 1) = 2.0;
    EXPECT_EQ(rows(A), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(vals(A), (std::vector<double>{2.0, 7.0, 5.0}));
    EXPECT_EQ(A.have(0, 0), 0);
}

TEST(SparseAccess, InsertShiftsLaterColumns) {
    SparseMatrix A(3, 3, 8);
    A.insert_no_check(0, 1, 1.0);
    A.insert_no_check(2, 1, 2.0);
    A.insert_no_check(1, 2, 3.0);
    EXPECT_EQ(starts(A), (std::vector<int>{0, 0, 2, 3}));
    // Inserting into column 0 moves all three stored entries up one slot and adds 1 to every later
    // offset: 0, 2, 3 become 1, 3, 4.
    A.insert_no_check(1, 0, 9.0);
    EXPECT_EQ(starts(A), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(rows(A), (std::vector<int>{1, 0, 2, 1}));
    EXPECT_EQ(vals(A), (std::vector<double>{9.0, 1.0, 2.0, 3.0}));
    // Within a column the insertion point follows every row <= the new row.
    A.insert_no_check(1, 1, 4.0);
    // Row 0 is already present in column 1 with value 1.0, so the new 5.0 goes right behind it and
    // ahead of rows 1 and 2.
    A.insert_no_check(0, 1, 5.0);
    EXPECT_EQ(rows(A), (std::vector<int>{1, 0, 0, 1, 2, 1}));
    EXPECT_EQ(vals(A), (std::vector<double>{9.0, 1.0, 5.0, 4.0, 2.0, 3.0}));
    // Six entries fit in the eight slots, so none of these insertions may reallocate.
    EXPECT_EQ(A.capacity, 8);
}

TEST(SparseAccess, InsertValueAliasingStoredEntry) {
    // The value argument may point into the arrays that the insertion moves or frees.
    SparseMatrix A(4, 1, 1);
    // Fills the single slot, which forces the next insertion to grow the arrays to 9.
    A.insert_no_check(3, 0, 6.5);
    A.insert_no_check(0, 0, A.values[0]);  // grows (frees values[]) and shifts
    EXPECT_EQ(vals(A), (std::vector<double>{6.5, 6.5}));
    A.insert_no_check(1, 0, A.values[1]);  // shifts without growing
    EXPECT_EQ(vals(A), (std::vector<double>{6.5, 6.5, 6.5}));
}

TEST(SparseGrowth, CapacitySequence) {
    // max(nnz + 8, trunc(1.2 * nnz)) each time nnz reaches the capacity:
    // +8 up to 40 entries, then the factor (49 * 1.2 = 58.8 truncates to 58).
    SparseMatrix A(1, 200, 1);
    std::vector<int> seen{A.capacity};
    // Each entry goes to the next column, so it is appended behind the others and only the growth
    // rule is exercised. The 130 entries end below the last capacity, 140.
    for (int k = 0; k < 130; k++) {
        A.insert_no_check(0, k, 1.0 + k);
        if (A.capacity != seen.back()) seen.push_back(A.capacity);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 9, 17, 25, 33, 41, 49, 58, 69, 82, 98, 117, 140}));
    // Every entry must have survived all twelve reallocations.
    for (int k = 0; k < 130; k++) EXPECT_EQ(A.values[k], 1.0 + k) << "entry " << k;

    // At 40 both rules agree on 48; at 100 the factor wins, 120 against 108.
    struct Case {
        int full, want;
    } cases[] = {{40, 48}, {100, 120}};
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "full at " << c.full);
        SparseMatrix B(c.full, 1, c.full);
        for (int i = 0; i < c.full; i++) B.insert_no_check(i, 0, 1.0);
        EXPECT_EQ(B.capacity, c.full);
        // Filling the last slot does not grow the arrays; the next insertion does, even for a
        // position already stored, since a duplicate takes a slot of its own.
        B.insert_no_check(0, 0, 2.0);
        EXPECT_EQ(B.capacity, c.want);
    }
}

TEST(SparseGrowth, EnsureKeepsEntries) {
    SparseMatrix A(make(2, 2, {1, 2, 3, 4}));
    A.ensure(3);  // no shrink or change when already large enough
    EXPECT_EQ(A.capacity, 4);
    // An explicit request is met exactly: 50, not a value from the growth rule.
    A.ensure(50);
    EXPECT_EQ(A.capacity, 50);
    EXPECT_EQ(A.nnz, 4);
    EXPECT_EQ(starts(A), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(vals(A), (std::vector<double>{1, 3, 2, 4}));
}

TEST(SparseCopy, DeepCopySelfAssignAndRelease) {
    SparseMatrix A = random_sparse(6, 5, 17, 1);
    SparseMatrix B(A);
    EXPECT_EQ(B.m, A.m);
    EXPECT_EQ(B.n, A.n);
    EXPECT_EQ(B.capacity, A.capacity);
    EXPECT_EQ(B.nnz, A.nnz);
    EXPECT_NE(B.values, A.values);
    EXPECT_EQ(starts(B), starts(A));
    EXPECT_EQ(rows(B), rows(A));
    EXPECT_EQ(vals(B), vals(A));
    const std::vector<double> before = vals(A);
    // Changing a value and adding an entry in the copy must leave the source's arrays untouched.
    B.get(0, 0) = 99.0;
    B.insert_no_check(5, 4, 1.0);
    EXPECT_EQ(vals(A), before);

    SparseMatrix C(1, 1, 1);
    C = A;
    EXPECT_EQ(C.capacity, A.capacity);
    EXPECT_EQ(vals(C), vals(A));

    // The unchanged pointer shows that self-assignment neither frees nor reallocates the arrays.
    double* v = A.values;
    A = A;
    EXPECT_EQ(A.values, v);
    EXPECT_EQ(vals(A), before);

    A.release();
    expectReleased(A);
    // Assigning from a released matrix must drop the target's own arrays and leave it released as
    // well; copy construction gives the same state.
    C = A;
    expectReleased(C);
    SparseMatrix D(A);
    expectReleased(D);
}

TEST(SparseProduct, MatprodMatchesReference) {
    SparseMatrix A = random_sparse(40, 30, 200, 2);
    Eigen::SparseMatrix<double> E = toEigen(A);
    Eigen::SparseMatrix<double> Eabs = E.cwiseAbs();
    Eigen::VectorXd x = Eigen::VectorXd::Random(30), u = Eigen::VectorXd::Random(40);
    // The fill value 123 shows that matprod overwrites its output instead of adding to it. z has
    // one element more than the 30 columns, to catch a write past the end.
    std::vector<double> y(40, 123.0), z(31, 123.0);
    // Mode 0 computes A x, reading n values and writing m; mode 1 computes the transposed product,
    // reading m and writing n.
    A.matprod(0, x.data(), y.data());
    A.matprod(1, u.data(), z.data());
    Eigen::VectorXd ry = E * x, rz = E.transpose() * u;
    // Summation-order error bound: nnz per row/column times eps, on |A||x|.
    Eigen::VectorXd by = Eabs * x.cwiseAbs(), bz = Eabs.transpose() * u.cwiseAbs();
    for (int i = 0; i < 40; i++) EXPECT_NEAR(y[i], ry[i], 32 * eps * by[i]);
    for (int j = 0; j < 30; j++) EXPECT_NEAR(z[j], rz[j], 32 * eps * bz[j]);
    EXPECT_EQ(z[30], 123.0);  // exactly n values written
}

TEST(SparseProduct, EmptyMatrixAndZeroInputs) {
    SparseMatrix A(3, 2, 0);
    double x[2] = {1, 2}, u[3] = {1, 2, 3};
    double y[3] = {9, 9, 9}, z[3] = {9, 9, 9};
    A.matprod(0, x, y);
    A.matprod(1, u, z);
    EXPECT_EQ(std::vector<double>(y, y + 3), std::vector<double>(3, 0.0));
    EXPECT_EQ(std::vector<double>(z, z + 3), (std::vector<double>{0, 0, 9}));

    SparseMatrix B = random_sparse(3, 2, 5, 3);
    // Unlike matprod, lsqr_vec_prod_add adds to its output, and its arguments keep their places:
    // mode 0 updates the second from the first, mode 1 the first from the second. A zero input
    // must therefore leave the other vector as it was.
    double x0[2] = {0, 0}, y1[3] = {1, -2, 3};
    B.lsqr_vec_prod_add(0, x0, y1);
    EXPECT_EQ(std::vector<double>(y1, y1 + 3), (std::vector<double>{1, -2, 3}));
    double x1[2] = {4, -5}, y0[3] = {0, 0, 0};
    B.lsqr_vec_prod_add(1, x1, y0);
    EXPECT_EQ(std::vector<double>(x1, x1 + 2), (std::vector<double>{4, -5}));
}

TEST(SparseProduct, AccumulationOrder) {
    // Terms 1e16, 1, -1e16 cancel to a result that depends on the order of
    // addition, so these pin down the order each kernel must keep.
    // Row 0 has them in columns 0, 1, 2; column 3 has them in rows 1, 2, 3.
    std::vector<std::vector<std::pair<int, double> > > cols = {
        {{0, 1e16}}, {{0, 1.0}}, {{0, -1e16}}, {{1, 1e16}, {2, 1.0}, {3, -1e16}}};
    SparseMatrix A(4, cols);
    double ones[4] = {1, 1, 1, 1};

    // mode 0: y[row] += x[j] * a, column by column, onto y itself.
    double y[4] = {1, 0, 0, 0};
    A.lsqr_vec_prod_add(0, ones, y);
    // Doubles near 1e16 are 2 apart, so adding 1 rounds back to 1e16. Summing the row separately
    // and adding it to y afterwards would give 1 instead of 0.
    EXPECT_EQ(y[0], 0.0);  // ((1 + 1e16) + 1) - 1e16
    double ym[4];
    A.matprod(0, ones, ym);
    EXPECT_EQ(ym[0], 0.0);  // ((0 + 1e16) + 1) - 1e16

    // Otherwise: each column summed from 0.0 in storage order, then added.
    double x[4] = {0, 0, 0, 1};
    A.lsqr_vec_prod_add(1, x, ones);
    // Here the separate column sum matters: adding the terms directly onto x[3] would lose its
    // initial 1 and give 0.
    EXPECT_EQ(x[3], 1.0);  // 1 + (((0 + 1e16) + 1) - 1e16)
    double z[4];
    A.matprod(1, ones, z);
    EXPECT_EQ(z[3], 0.0);
}

TEST(SparseProduct, DenseProduct) {
    SparseMatrix A = random_sparse(5, 4, 12, 4);
    Matrix B(4, 3);
    for (int k = 0; k < 12; k++) B.data[k] = 0.5 * k - 2.0;
    Matrix C = A * B;
    ASSERT_EQ(C.m, 5);
    ASSERT_EQ(C.n, 3);
    // Matrix stores its data row by row while Eigen defaults to column order, so the map has to
    // name RowMajor.
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> Be =
        Eigen::Map<Eigen::Matrix<double, 4, 3, Eigen::RowMajor> >(B.data);
    Eigen::MatrixXd Ce = toEigen(A) * Be;
    Eigen::MatrixXd bound = toEigen(A).cwiseAbs() * Be.cwiseAbs();
    for (int i = 0; i < 5; i++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(C(i, c), Ce(i, c), 16 * eps * bound(i, c));

    // Each column of the result matches the mode 0 kernel bit for bit.
    for (int c = 0; c < 3; c++) {
        std::vector<double> b(4), y(5);
        for (int j = 0; j < 4; j++) b[j] = B(j, c);
        A.matprod(0, b.data(), y.data());
        // Exact equality holds only while operator* adds its terms in the same order as matprod.
        for (int i = 0; i < 5; i++) EXPECT_EQ(C(i, c), y[i]);
    }
}

TEST(SparseProduct, DenseProductDimensionError) {
    SparseMatrix A(2, 3, 0);
    EXPECT_EQ((A * Matrix::zeros(3, 2)).m, 2);
    EXPECT_EQ((A * Matrix::zeros(3, 2)).n, 2);
    const int before = Matrix::acount;
    try {
        // The inner dimensions are 3 and 2, so the product must throw. What is thrown is a plain C
        // string, which a handler for std::exception would not catch.
        Matrix C = A * Matrix::zeros(2, 2);
        FAIL() << "no exception, got " << C.m << "x" << C.n;
    } catch (const char* msg) {
        EXPECT_STREQ(msg, "invalid dimensions for matrix multiplication.");
    }
    // The counter must read as before once unwinding has destroyed the right-hand temporary and
    // anything the product had built.
    EXPECT_EQ(Matrix::acount, before);
}

TEST(SparsePrint, Literal) {
    SparseMatrix A(2, 2, 0);
    A.insert_no_check(0, 0, 1.0);
    A.insert_no_check(1, 1, -2.5);
    EXPECT_EQ(printed(A, "A"), "A=[\n1.000000 0.000000 \n0.000000 -2.500000 \n];\n");
    EXPECT_EQ(A.nnz, 2);  // printing inserts nothing

    SparseMatrix E(0, 0, 0), R(3, 0, 0);
    EXPECT_EQ(printed(E, "E"), "E=[\n];\n");
    // A row without columns still prints its line end, so three rows add three newlines to the one
    // after the bracket.
    EXPECT_EQ(printed(R, "R"), "R=[\n\n\n\n];\n");
}

TEST(SparsePrint, DuplicatesAddInProductsNotInPrint) {
    SparseMatrix A(1, 1, 0);
    A.insert_no_check(0, 0, 1.0);
    A.insert_no_check(0, 0, 2.0);
    double x = 1.0, y = 0.0;
    A.matprod(0, &x, &y);
    EXPECT_EQ(y, 3.0);
    Matrix C = A * Matrix::eye(1);
    EXPECT_EQ(C(0, 0), 3.0);
    // Printing shows the first stored duplicate, 1, as get() would return it, while both products
    // use the sum 3.
    EXPECT_EQ(printed(A, "D"), "D=[\n1.000000 \n];\n");
}
