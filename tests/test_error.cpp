// Shared failure forms.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <vexo/error.h>
#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

TEST(PreconditionError, CarriesExpressionFunctionAndFile) {
    try {
        throw vexo::precondition_error("m==n", "gaussSeidel", "sparsematrix");
    } catch (std::logic_error const& e) {
        // Catching by std::logic_error shows that callers can rely on that base class. The cast to
        // a reference throws std::bad_cast if the object is of another type, which fails the test.
        auto const& p = dynamic_cast<vexo::precondition_error const&>(e);
        EXPECT_STREQ(p.expression(), "m==n");
        EXPECT_STREQ(p.function(), "gaussSeidel");
        EXPECT_STREQ(p.file(), "sparsematrix");
        // Only the presence of the parts is checked here; the exact wording is pinned by the next
        // test.
        std::string w = e.what();
        for (const char* part : {"m==n", "gaussSeidel", "sparsematrix"})
            EXPECT_NE(w.find(part), std::string::npos) << w;
    }
}

// what() adds the sizes that broke the condition; the three fields are as before.
TEST(PreconditionError, MessageGivesTheSizes) {
    // A is not square and S is the 2x2 identity, which can be factored for the SparseQR case. The
    // digits in the vector names are their rows and columns.
    vexo::SparseMatrix A(3, 2, 0), S(2, 2, 0);
    S.insert_no_check(0, 0, 1.0);
    S.insert_no_check(1, 1, 1.0);
    vexo::Matrix b21(2, 1), b11(1, 1), b31(3, 1), b13(1, 3);
    b21.setAll(1.0);
    b11.setAll(1.0);
    b31.setAll(1.0);
    // The caller owns the object returned by getSparseQR, so the unique_ptr deletes it.
    std::unique_ptr<vexo::SparseQR> qr(S.getSparseQR());
    struct Case {
        const char* expression;
        std::function<void()> call;
        const char* what;
    };
    // Each call breaks just the one condition it names. Note the linLeastSq case: b is 1x3 and has
    // enough elements, but that check counts rows, so 1 >= 3 fails.
    const Case cases[] = {
        {"m==b.m", [&] { A.lsqr(b21); },
         "precondition failed: m==b.m in lsqr (sparsematrix): m = 3, b is 2x1"},
        {"m==n", [&] { A.gaussSeidel(b31, 1e-9, 1); },
         "precondition failed: m==n in gaussSeidel (sparsematrix): m = 3, n = 2"},
        {"b.m*b.n>=m", [&] { S.gaussSeidel(b11, 1e-9, 1); },
         "precondition failed: b.m*b.n>=m in gaussSeidel (sparsematrix): m = 2, b is 1x1"},
        {"A.m==A.n", [&] { vexo::SparseMatrix::umfsolve(A, b31); },
         "precondition failed: A.m==A.n in umfsolve (sparsematrix): A is 3x2"},
        {"b.m*b.n>=A.n", [&] { vexo::SparseMatrix::umfsolve(S, b11); },
         "precondition failed: b.m*b.n>=A.n in umfsolve (sparsematrix): A.n = 2, b is 1x1"},
        {"b.m*b.n>=m", [&] { A.linLeastSqQr(b21, 0, 0); },
         "precondition failed: b.m*b.n>=m in linLeastSqQr (sparsematrix): m = 3, b is 2x1"},
        {"b.m>=m", [&] { A.linLeastSq(b13, 1e-9, 1); },
         "precondition failed: b.m>=m in linLeastSq (sparsematrix): m = 3, b is 1x3"},
        {"b.m*b.n>=matrix.m", [&] { qr->solve(b11); },
         "precondition failed: b.m*b.n>=matrix.m in solve (sparsematrix): matrix.m = 2, b is 1x1"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            // Reached only when the call returned normally. The failure is recorded and the loop
            // goes on, so one missing check does not hide the others.
            ADD_FAILURE() << "no precondition_error";
        } catch (vexo::precondition_error const& e) {
            EXPECT_STREQ(e.expression(), c.expression);
            EXPECT_STREQ(e.file(), "sparsematrix");
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

#ifndef NDEBUG
TEST(IndexAssertDeathTest, ActiveWithoutNDEBUG) {
    vexo::Matrix a(2, 2);
    // Row 2 is the first one past the end of a 2x2 matrix, and 4 is the first flat index past its
    // four elements.
    EXPECT_DEATH((void)a(2, 0), "index out of range");
    EXPECT_DEATH((void)a[4], "index out of range");
}
#endif
