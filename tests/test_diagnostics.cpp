// Routing of the library's diagnostic lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include <vexo/diagnostics.h>
#include <vexo/error.h>
#include <vexo/matrix.h>
#include <vexo/sparsematrix.h>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using vexo::Diagnostics;
using vexo::Matrix;
using vexo::SparseMatrix;

namespace {

// The largest entry, 3, is also the largest singular value, which is where the 3.000000 in the
// "svd smallest" text comes from.
SparseMatrix diag3() {
    SparseMatrix A(3, 3, 3);
    A.insert_no_check(0, 0, 3.0);
    A.insert_no_check(1, 1, 1.0);
    A.insert_no_check(2, 2, 2.0);
    return A;
}

// Reads the whole file from its start. The flush and rewind must come first, because C requires a
// flush or a repositioning between writing to a stream and reading from it. The character is held
// in an int so that EOF stays distinct from every byte value.
std::string contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += (char)c;
    return s;
}

struct Line {
    const char* name;
    std::function<void()> call;
    std::string text;
    bool onStderr;  // its default stream
};

// Each call builds its own operands, so the table can be run again under another setting. The
// texts are the complete output of a call, since the tests compare them for equality.
std::vector<Line> lines() {
    // How a NaN is spelled, sign included, is up to the C library, so the expected text is
    // formatted here instead of being written out.
    std::string nanLine = "biggest is " + std::to_string(std::sqrt(std::nan("")));
    return {
        {"product", [] { (void)(Matrix(2, 3) * Matrix(2, 3)); }, "invalid sizes for matrix multiplication\n",
         false},
        {"det", [] { (void)Matrix(2, 3).det(); }, "can you get det of non-square matrix\n", false},
        {"inverse", [] { (void)Matrix(2, 3).inverse(); }, "trying to invert non-square matrix\n", false},
        {"Linverse", [] { (void)Matrix(2, 3).Linverse(); }, "trying to invert non-square matrix\n", false},
        {"svd",
         [] {
             // LAPACK reports a rejected argument i as -i. In dgesvd_ the matrix is argument 5, so
             // the NaN values give -5 although the sizes are valid.
             Matrix a(2, 2), U, S, V;
             a.setAll(std::nan(""));
             a.svd(U, S, V);
         },
         "error in Lsvd (returned -5)\n", true},
        {"qr",
         [] {
             // For the QR routine the matrix is argument 3. This line goes to stdout, while the
             // two SVD errors go to stderr.
             Matrix a(2, 2), Q, R;
             a.setAll(std::nan(""));
             a.qr(Q, R);
         },
         "argument 3 to dgeqr2 was bad\n", false},
        {"svdLarge",
         [] {
             // dgesdd_ takes one job argument fewer than dgesvd_, so the same bad matrix is
             // argument 4 here.
             Matrix a(2, 2), U, S, V;
             a.setAll(std::nan(""));
             a.svdLarge(U, S, V);
         },
         "error in LsvdLarge (returned -4)\n", true},
        {"matrix2rod", [] { (void)Matrix(2, 2).matrix2rod(); }, "error in matrix2rod\n", false},
        {"linLeastSq",
         [] {
             // b has the 3 rows that the size precondition asks for, so the call gets past that
             // check and reaches its line.
             SparseMatrix A = diag3();
             Matrix b = Matrix::zeros(3, 1);
             A.linLeastSq(b, 1e-9, 0);
         },
         "this doesnt work as well as I had initially thought\n", false},
        {"gaussSeidel",
         [] {
             SparseMatrix A = diag3();
             Matrix b = Matrix::zeros(3, 1);
             A.gaussSeidel(b, 1e-9, 0);
         },
         "tot is 3/3\n", false},
        {"svd largest",
         [] {
             double s;
             diag3().svd(s, 0);
         },
         "deleted select\n", false},
        {"svd smallest",
         [] {
             // Mode 1 prints the largest value between two "deleted select" lines, where mode 0
             // prints a single such line.
             double s;
             diag3().svd(s, 1);
         },
         "deleted select\nbiggest is 3.000000\ndeleted select\n", false},
        // 1x1 NaN: sigma_max is NaN, so c x - A^T A x is too.
        {"svd nan",
         [] {
             SparseMatrix A(1, 1, 1);
             A.insert_no_check(0, 0, std::nan(""));
             double s;
             A.svd(s, 1);
         },
         "deleted select\n" + std::string(nanLine) + "\nits nan\ndeleted select\n", false},
    };
}

// The diagnostics setting is global, so the destructor puts the default back even when an ASSERT
// leaves a test early. Without it one test's setting would leak into the next.
struct Restore : testing::Test {
    ~Restore() override { vexo::setDiagnostics(Diagnostics::standard); }
};

}  // namespace

TEST_F(Restore, EveryLineOnItsDefaultStream) {
    for (Line const& l : lines()) {
        SCOPED_TRACE(l.name);
        // Both streams are captured, so a line that went to the wrong one, or to both, is caught.
        CaptureStdout();
        CaptureStderr();
        l.call();
        std::string out = GetCapturedStdout(), err = GetCapturedStderr();
        EXPECT_EQ(l.onStderr ? err : out, l.text);
        EXPECT_EQ(l.onStderr ? out : err, "");
    }
}

TEST_F(Restore, EveryLineToTheCallersStream) {
    for (Line const& l : lines()) {
        SCOPED_TRACE(l.name);
        // A new file for each line lets the comparison below cover the whole file, with nothing
        // left over from earlier calls.
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        vexo::setDiagnostics(Diagnostics::stream, f);
        CaptureStdout();
        CaptureStderr();
        l.call();
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(contents(f), l.text);
        // The library must let go of the stream before it is closed, or the next diagnostic would
        // be written to a closed file.
        vexo::setDiagnostics(Diagnostics::standard);
        std::fclose(f);
    }
}

TEST_F(Restore, NoLineWhenSilenced) {
    vexo::setDiagnostics(Diagnostics::none);
    for (Line const& l : lines()) {
        SCOPED_TRACE(l.name);
        CaptureStdout();
        CaptureStderr();
        l.call();
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(GetCapturedStderr(), "");
    }
}

TEST_F(Restore, PrintOperationsAreNotDiagnostics) {
    vexo::setDiagnostics(Diagnostics::none);
    CaptureStdout();
    // print() is output the caller asked for, so it still reaches stdout with diagnostics off: one
    // element, a space, then the end of the row.
    Matrix::zeros(1, 1).print();
    EXPECT_EQ(GetCapturedStdout(), "0.000000 \n");
}

TEST_F(Restore, StreamModeNeedsAStream) {
    EXPECT_THROW(vexo::setDiagnostics(Diagnostics::stream, nullptr), std::invalid_argument);
    // The setting is unchanged by the refused call.
    CaptureStdout();
    (void)Matrix(2, 3).det();
    EXPECT_EQ(GetCapturedStdout(), "can you get det of non-square matrix\n");
}

#ifndef NDEBUG
TEST_F(Restore, FailedIndexCheckGoesToTheStreamBeforeTheAbort) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Matrix a(2, 2);
    // The statement runs in a child process, so the setting made there does not reach this one.
    // The test relies on the child inheriting the file opened above. The matcher looks at the
    // child's stderr and requires the message to be absent from it.
    EXPECT_DEATH(
        {
            vexo::setDiagnostics(Diagnostics::stream, f);
            (void)a(2, 0);
        },
        testing::Not(testing::HasSubstr("index out of range")));
    // abort() need not flush stdio buffers, so finding the line here shows it was written out
    // before the process died.
    EXPECT_THAT(contents(f), testing::StartsWith("vexo: index out of range: "));
    std::fclose(f);
}
#endif
