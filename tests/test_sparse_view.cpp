// SparseView: the checks of borrowed arrays, and the same bits as the
// SparseMatrix members on the same arrays.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <vexo/error.h>
#include <vexo/sparsematrix.h>

#include "testing_util.h"

using vexo::LsqrOptions;
using vexo::Matrix;
using vexo::SparseMatrix;
using vexo::SparseView;

using namespace vexo_test;

namespace {

// A's arrays copied into the caller's own vectors, as another library holds them.
struct Arrays {
    int m, n;
    // p holds n + 1 column starts, while i and x hold one row index and one value for each of the
    // nnz entries.
    std::vector<int> p, i;
    std::vector<double> x;
    explicit Arrays(SparseMatrix const& A)
        : m(A.m),
          n(A.n),
          p(A.col_start, A.col_start + A.n + 1),
          i(A.row_index, A.row_index + A.nnz),
          x(A.values, A.values + A.nnz) {}
    // The view only points into p, i and x, so this object must outlive it and the vectors must
    // not be resized meanwhile.
    SparseView view() const { return SparseView(m, n, p.data(), i.data(), x.data()); }
};

// One malformed input: out_of_range selects the exception type expected, std::out_of_range when
// set and std::invalid_argument otherwise.
struct BadCase {
    const char* name;
    int m, n;
    std::vector<int> p, i;
    bool out_of_range;
    const char* message;  // after "SparseView: "
};

TEST(SparseView, RefusesMalformedArraysNamingTheFault) {
    // Entry numbers in the messages count through the whole array, not within a column. In "past
    // m" the starts 0, 1, 3 give column 1 the entries 1 and 2, and entry 2 holds row 7 of a 3-row
    // matrix.
    const std::vector<BadCase> cases = {
        {"negative rows", -1, 1, {0, 0}, {}, false, "the shape -1x1 is negative"},
        {"first start", 2, 1, {1, 1}, {0}, false, "col_start[0] is 1, not 0"},
        {"decreasing starts", 2, 2, {0, 1, 0}, {0}, false, "col_start decreases at column 1"},
        {"duplicate", 6, 3, {0, 0, 0, 2}, {5, 5}, false, "column 2 stores row 5 twice"},
        {"unsorted", 3, 1, {0, 2}, {2, 1}, false, "column 0 has its rows out of order at entry 1"},
        {"gap", 3, 3, {0, 1, 1, 3}, {2, 1, 0}, false, "column 2 has its rows out of order at entry 2"},
        {"past m", 3, 2, {0, 1, 3}, {0, 1, 7}, true, "entry 2 (row 7, column 1) is outside the 3x2 matrix"},
        {"below 0", 3, 1, {0, 1}, {-1}, true, "entry 0 (row -1, column 0) is outside the 3x1 matrix"},
    };
    for (BadCase const& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = std::string("SparseView: ") + c.message;
        // The extra element keeps x.data() non-null even when a case has no entries, so a null
        // value array cannot be what gets refused.
        std::vector<double> x(c.i.size() + 1, 1.0);
        try {
            SparseView v(c.m, c.n, c.p.data(), c.i.data(), x.data());
            ADD_FAILURE() << "accepted";
        } catch (std::out_of_range const& e) {
            // Neither of the two exception types derives from the other, so the handler reached
            // tells which one was thrown.
            EXPECT_TRUE(c.out_of_range);
            EXPECT_EQ(e.what(), want);
        } catch (std::invalid_argument const& e) {
            EXPECT_FALSE(c.out_of_range);
            EXPECT_EQ(e.what(), want);
        }
    }
    // Rows may fall from one column to the next, across empty ones too.
    const std::vector<int> ok_p = {0, 2, 2, 3}, ok_i = {1, 2, 0};
    const std::vector<double> ok_x = {1, 2, 3};
    // Column 0 holds rows 1 and 2, column 1 is empty and column 2 holds row 0, so the drop from 2
    // to 0 crosses a column boundary.
    EXPECT_EQ(SparseView(3, 3, ok_p.data(), ok_i.data(), ok_x.data()).nnz(), 3);
    EXPECT_THROW(SparseView(1, 1, nullptr, nullptr, nullptr), std::invalid_argument);
    const int p[] = {0, 1};
    // These starts promise one entry, so null row and value arrays are refused; with zero entries
    // they are accepted.
    EXPECT_THROW(SparseView(1, 1, p, nullptr, nullptr), std::invalid_argument);
}

// Every member on the borrowed arrays against the SparseMatrix member.
void expect_same_as_matrix(SparseMatrix& A, SparseView const& V, unsigned seed) {
    ASSERT_EQ(V.rows(), A.m);
    ASSERT_EQ(V.cols(), A.n);
    ASSERT_EQ(V.nnz(), A.nnz);
    const Matrix b = random_matrix(A.m, 1, seed), c = random_matrix(A.n, 1, seed + 1);
    const Matrix B = random_matrix(A.n, 3, seed + 2);

    Matrix y1(A.m, 1), y2(A.m, 1), z1(A.n, 1), z2(A.n, 1);
    A.matprod(0, c.data, y1.data);
    V.matprod(0, c.data, y2.data);
    EXPECT_TRUE(same_bits(y1, y2));
    A.matprod(1, b.data, z1.data);
    V.matprod(1, b.data, z2.data);
    EXPECT_TRUE(same_bits(z1, z2));
    A.lsqr_vec_prod_add(0, c.data, y1.data);
    V.lsqr_vec_prod_add(0, c.data, y2.data);
    EXPECT_TRUE(same_bits(y1, y2));
    // With mode 1 the roles swap: y is the input and z receives the result, hence the comparison
    // of z1 and z2.
    A.lsqr_vec_prod_add(1, z1.data, y1.data);
    V.lsqr_vec_prod_add(1, z2.data, y2.data);
    EXPECT_TRUE(same_bits(z1, z2));
    EXPECT_TRUE(same_bits(A * B, V * B));
    EXPECT_TRUE(same_bits(A.transposeTimes(b), V.transposeTimes(b)));

    Matrix bb = b;
    EXPECT_TRUE(same_bits(A.lsqr(bb), V.lsqr(b)));
    LsqrOptions o;
    o.damp = 0.25;
    o.x0 = c;
    o.standardErrors = true;
    std::vector<double> seen_a, seen_v;
    std::vector<double>* seen = &seen_a;
    // The callback captures the pointer seen by reference, so one options object can record both
    // runs in separate vectors. It returns false from iteration 5 on, in both runs alike.
    o.callback = [&](vexo::LsqrProgress const& p) {
        seen->push_back(p.rNorm);
        return p.iteration < 5;
    };
    const vexo::LsqrResult ra = A.lsqr(b, o);
    // Redirect the recording before the second run; otherwise both histories would land in seen_a
    // and seen_v would stay empty.
    seen = &seen_v;
    const vexo::LsqrResult rv = V.lsqr(b, o);
    EXPECT_TRUE(same_bits(ra.x, rv.x));
    EXPECT_TRUE(same_bits(ra.standardErrors, rv.standardErrors));
    EXPECT_EQ(ra.istop, rv.istop);
    EXPECT_EQ(ra.iterations, rv.iterations);
    EXPECT_TRUE(same_bits(ra.rNorm, rv.rNorm) && same_bits(ra.aCond, rv.aCond));
    EXPECT_EQ(seen_a, seen_v);

    vexo::CgOptions cg;
    // The runs need not converge within the limit: equal steps must give equal bits wherever they
    // stop.
    cg.iterationLimit = 40;
    const vexo::CgResult ca = A.linLeastSq(b, cg), cv = V.linLeastSq(b, cg);
    EXPECT_TRUE(same_bits(ca.x, cv.x));
    EXPECT_EQ(ca.iterations, cv.iterations);
    vexo::PcgOptions pcg;
    pcg.iterationLimit = 40;
    const vexo::PcgResult pa = A.linLeastSqPcg(b, pcg), pv = V.linLeastSqPcg(b, pcg);
    EXPECT_TRUE(same_bits(pa.x, pv.x));
    // umfsolve requires a square matrix, so the tall and wide shapes skip it.
    if (A.m == A.n) {
        EXPECT_TRUE(same_bits(SparseMatrix::umfsolve(A, b), SparseView::umfsolve(V, b)));
    }
}

TEST(SparseView, BorrowedArraysGiveTheMatrixBits) {
    struct Shape {
        int m, n;
        double density;
    };
    // Tall, wide and square; the last one large enough for the threaded products.
    for (Shape s :
         {Shape{120, 80, 0.05}, Shape{60, 90, 0.1}, Shape{200, 200, 0.03}, Shape{20000, 1500, 0.005}}) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n));
        SparseMatrix A = random_sparse(s.m, s.n, s.density, 7u + static_cast<unsigned>(s.m));
        // A named local, because the view passed below points into its vectors for the whole call.
        const Arrays arrays(A);
        expect_same_as_matrix(A, arrays.view(), 11u);
    }
}

TEST(SparseView, ViewOfAMatrixAddsDuplicatesUpAsTheMatrixDoes) {
    SparseMatrix A = random_sparse(40, 40, 400, 3u);
    for (int k = 0; k < 40; k++) A.insert_no_check(k, k, 4.0);
    // An insert makes a duplicate only where the diagonal entry was already stored, so check that
    // at least one was.
    ASSERT_TRUE(A.hasDuplicates());
    // Unlike the constructor taking raw arrays, view() accepts duplicates. It is taken after the
    // inserts because it shares A's own arrays, as the pointer checks confirm.
    const SparseView V = A.view();
    EXPECT_EQ(V.colStart(), A.col_start);
    EXPECT_EQ(V.values(), A.values);
    expect_same_as_matrix(A, V, 5u);
}

TEST(SparseView, EmptyArraysAndTheSolversFailures) {
    const int p[] = {0, 0, 0};
    const SparseView V(3, 2, p, nullptr, nullptr);
    const vexo::LsqrResult r = V.lsqr(column({1, 2, 3}), LsqrOptions());
    // With no entries, A^T b is zero and x = 0 is already a least-squares solution.
    EXPECT_EQ(r.istop, 0);
    EXPECT_TRUE(same_bits(r.x, column({0, 0})));
    EXPECT_THROW(V.lsqr(column({1, 2}), LsqrOptions()), vexo::precondition_error);
    EXPECT_THROW(SparseView::umfsolve(V, column({1, 2, 3})), vexo::precondition_error);
    // With no columns a single start is enough, so p serves again. A 0x0 matrix counts as square,
    // so the failure expected here is the solver's, not the shape precondition.
    const SparseView E(0, 0, p, nullptr, nullptr);
    EXPECT_THROW(SparseView::umfsolve(E, Matrix(0, 1)), std::runtime_error);
}

}  // namespace
