// Matrix Market reading and writing.
#include <vexo/matrixmarket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing_util.h"

using vexo::Matrix;
using vexo::SparseMatrix;

namespace {

SparseMatrix readSparse(std::string const& text) {
    // The reader takes a plain string as a path to open, so text has to be wrapped in a stream.
    std::istringstream in(text);
    return vexo::readMatrixMarketSparse(in);
}
Matrix readDense(std::string const& text) {
    std::istringstream in(text);
    return vexo::readMatrixMarketDense(in);
}

// Row-major elements, duplicates summed.
std::vector<double> elements(SparseMatrix const& A) {
    std::vector<double> d((size_t)A.m * A.n, 0.0);
    // The entries of column j lie at col_start[j] up to, but not including, col_start[j + 1].
    // Adding rather than assigning is what sums the repeats.
    for (int j = 0; j < A.n; j++)
        for (int p = A.col_start[j]; p < A.col_start[j + 1]; p++)
            d[(size_t)A.row_index[p] * A.n + j] += A.values[p];
    return d;
}

::testing::AssertionResult sameBits(SparseMatrix const& A, SparseMatrix const& B) {
    // Shape and nnz must be compared first: the lengths below come from A alone and would
    // otherwise run past B's arrays.
    if (A.m != B.m || A.n != B.n || A.nnz != B.nnz) return ::testing::AssertionFailure() << "shape or nnz";
    // col_start has n + 1 entries, so it is compared even when the matrix holds nothing. Comparing
    // bytes tells -0.0 from 0.0, which == would not.
    if (std::memcmp(A.col_start, B.col_start, sizeof(int) * (A.n + 1)) ||
        std::memcmp(A.row_index, B.row_index, sizeof(int) * A.nnz) ||
        std::memcmp(A.values, B.values, sizeof(double) * A.nnz))
        return ::testing::AssertionFailure() << "arrays differ";
    return ::testing::AssertionSuccess();
}

// Values whose decimal form is hard to round-trip, and the special ones.
std::vector<double> awkwardValues() {
    const double inf = std::numeric_limits<double>::infinity();
    // Among the eleven are the smallest subnormal, the largest subnormal, the largest finite
    // double and the double right after 1.0. A writer that printed too few digits would merge the
    // last one with 1.0.
    return {0.1,
            -0.0,
            1.0 / 3.0,
            5e-324,
            2.2250738585072009e-308,
            1.7976931348623157e308,
            -inf,
            inf,
            123456789012345680.0,
            std::nextafter(1.0, 2.0),
            -2.5e-17};
}

}  // namespace

TEST(MatrixMarket, SparseRoundTripIsBitExact) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    // Distinct positions: a file's repeats would be summed.
    std::vector<int> ti, tj;
    std::vector<double> tx;
    const std::vector<double> odd = awkwardValues();
    // k % 37 and k / 37 give every entry its own position, in column order: the last, k = 299, is
    // row 3, column 8. Rows 37 to 39 stay empty, so the size must come from the size line and not
    // from the largest index.
    for (int k = 0; k < 300; k++) {
        ti.push_back(k % 37);
        tj.push_back(k / 37);
        // The awkward values fill the first eleven entries and random ones the rest.
        tx.push_back(k < (int)odd.size() ? odd[k] : u(gen));
    }
    SparseMatrix A(40, 9, (int)tx.size(), ti.data(), tj.data(), tx.data());
    std::stringstream s;
    vexo::writeMatrixMarket(s, A);
    EXPECT_TRUE(sameBits(readSparse(s.str()), A));
    // Through a file, and for a matrix without entries or rows.
    const std::string path = testing::TempDir() + "vexo_mm_roundtrip.mtx";
    // Both matrices go through the same path, so the second write must replace the first file's
    // contents completely. The second one is made on the heap just for this loop, which deletes
    // it.
    for (SparseMatrix const* M : {&A, new SparseMatrix(0, 3, 0)}) {
        vexo::writeMatrixMarket(path, *M);
        EXPECT_TRUE(sameBits(vexo::readMatrixMarketSparse(path), *M));
        if (M != &A) delete M;
    }
    std::remove(path.c_str());
}

TEST(MatrixMarket, DenseRoundTripIsBitExact) {
    std::vector<double> v = awkwardValues();
    // The eleven awkward values and this NaN fill the 3x4 matrix exactly.
    v.push_back(std::nan(""));
    Matrix A(3, 4);
    for (int k = 0; k < 12; k++) A.data[k] = v[(size_t)k];
    std::stringstream s;
    vexo::writeMatrixMarket(s, A);
    // 45 characters are the header line, 41 with its newline, and the size line \"3 4\" with its
    // own.
    EXPECT_EQ(s.str().substr(0, 45), "%%MatrixMarket matrix array real general\n3 4\n");
    Matrix B = readDense(s.str());
    ASSERT_EQ(B.m, 3);
    ASSERT_EQ(B.n, 4);
    for (int k = 0; k < 12; k++) {
        SCOPED_TRACE(k);
        // A NaN only has to come back as a NaN here; everything else must keep its bits, the sign
        // of -0.0 included.
        if (std::isnan(A.data[k]))
            EXPECT_TRUE(std::isnan(B.data[k]));
        else
            EXPECT_TRUE(vexo_test::same_bits(A.data[k], B.data[k])) << A.data[k] << " read as " << B.data[k];
    }
}

TEST(MatrixMarket, WritesOneEntryPerLineInStorageOrder) {
    SparseMatrix A(2, 2, 0);
    // Indexes are 0-based in memory and 1-based in the file, so (1, 0) is written as \"2 1\".
    A.insert_no_check(1, 0, 0.1);
    A.insert_no_check(0, 1, -2.0);
    std::stringstream s;
    vexo::writeMatrixMarket(s, A);
    // Column 0 comes before column 1, although its entry has the larger row. 0.1 needs 17
    // significant digits to read back exactly, while -2 is written without padding.
    EXPECT_EQ(s.str(),
              "%%MatrixMarket matrix coordinate real general\n2 2 2\n2 1 0.10000000000000001\n1 2 -2\n");
}

TEST(MatrixMarket, ReadsEveryFieldAndSymmetry) {
    struct Case {
        const char* name;
        const char* text;
        int m, n;
        std::vector<double> dense;  // row-major
    };
    // A symmetric entry off the diagonal is stored on both sides, and a skew-symmetric one is
    // negated on the other: \"2 1 0.5\" also gives -0.5 at row 1, column 2. Pattern entries carry
    // no value and read as 1. Header words are accepted in mixed case.
    const Case cases[] = {
        {"real general",
         "%%MatrixMarket matrix coordinate real general\n% c\n2 3 2\n1 3 1.5\n2 1 -2e1\n",
         2,
         3,
         {0, 0, 1.5, -20, 0, 0}},
        {"integer symmetric",
         "%%MatrixMarket Matrix Coordinate Integer Symmetric\n3 3 3\n1 1 4\n3 1 -7\n3 2 +2\n",
         3,
         3,
         {4, 0, -7, 0, 0, 2, -7, 2, 0}},
        {"pattern general",
         "%%MatrixMarket matrix coordinate pattern general\n2 2 2\n2 2\n1 2\n",
         2,
         2,
         {0, 1, 0, 1}},
        {"pattern symmetric",
         "%%MatrixMarket matrix coordinate pattern symmetric\n2 2 1\n2 1\n",
         2,
         2,
         {0, 1, 1, 0}},
        {"real skew",
         "%%MatrixMarket matrix coordinate real skew-symmetric\n3 3 2\n2 1 0.5\n3 2 3\n",
         3,
         3,
         {0, -0.5, 0, 0.5, 0, -3, 0, 3, 0}},
        {"repeats summed, blank lines, CRLF",
         "%%MatrixMarket matrix coordinate real general\r\n\r\n1 1 3\r\n1 1 1\r\n\n1 1 2\r\n1 1 4\r\n",
         1,
         1,
         {7}},
        {"no entries", "%%MatrixMarket matrix coordinate real general\n0 0 0\n", 0, 0, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMatrix A = readSparse(c.text);
        ASSERT_EQ(A.m, c.m);
        ASSERT_EQ(A.n, c.n);
        // Repeats must already be merged by the reader. elements() would sum them anyway, so
        // without this check the \"1 + 2 + 4 = 7\" case would pass with three separate entries.
        EXPECT_FALSE(A.hasDuplicates());
        EXPECT_EQ(elements(A), c.dense);
    }
    // Array files list values column by column: 1 2 3 4 becomes the rows 1 3 and 2 4. A symmetric
    // file gives only the lower triangle with the diagonal, three values for 2x2; a skew-symmetric
    // one leaves the diagonal out, so 3x3 also takes three, for (2,1), (3,1) and (3,2).
    const Case arrays[] = {
        {"array general", "%%MatrixMarket matrix array real general\n2 2\n1\n2\n3\n4\n", 2, 2, {1, 3, 2, 4}},
        {"array symmetric",
         "%%MatrixMarket matrix array integer symmetric\n2 2\n1\n2\n3\n",
         2,
         2,
         {1, 2, 2, 3}},
        {"array skew",
         "%%MatrixMarket matrix array real skew-symmetric\n3 3\n1\n2\n3\n",
         3,
         3,
         {0, -1, -2, 1, 0, -3, 2, 3, 0}},
    };
    for (Case const& c : arrays) {
        SCOPED_TRACE(c.name);
        Matrix A = readDense(c.text);
        ASSERT_EQ(A.m, c.m);
        ASSERT_EQ(A.n, c.n);
        EXPECT_EQ(std::vector<double>(A.data, A.data + A.m * A.n), c.dense);
    }
}

TEST(MatrixMarket, MalformedInputNamesTheLineAndWhatWasExpected) {
    const std::string coo = "%%MatrixMarket matrix coordinate real general\n";
    // Ends just before the quoted token, which each case appends as it stands in the input.
    const std::string kRange =
        "a value within the range of a double (at most 1.7976931348623157e308 in magnitude), not ";
    struct Case {
        std::string input;
        bool sparse;
        int line;
        std::string expected;
    };
    // Lines are counted from 1, comments included. When something is missing at the end of the
    // input, the error names the line after the last one: a header alone gives 2, and a header
    // with one comment gives 3. Text that is no number, such as 1.5x, is reported differently from
    // a well-formed number too large for a double; 0.001e312 is 1e309 and so belongs to the second
    // kind. A size beyond int makes the whole size line invalid.
    const Case cases[] = {
        {"", true, 1, "the header \"%%MatrixMarket matrix <format> <field> <symmetry>\""},
        {"%%MatrixMarket matrix coordinate real\n", true, 1,
         "the header \"%%MatrixMarket matrix <format> <field> <symmetry>\""},
        {"%MatrixMarket matrix coordinate real general\n", true, 1,
         "the header \"%%MatrixMarket matrix <format> <field> <symmetry>\""},
        {"%%MatrixMarket matrix list real general\n", true, 1,
         "the format coordinate or array, not \"list\""},
        {"%%MatrixMarket matrix coordinate complex general\n", true, 1,
         "the field real, integer or pattern, not \"complex\""},
        {"%%MatrixMarket matrix array pattern general\n", false, 1,
         "the field real or integer, not \"pattern\""},
        {"%%MatrixMarket matrix coordinate real hermitian\n", true, 1,
         "the symmetry general, symmetric or skew-symmetric, not \"hermitian\""},
        {"%%MatrixMarket matrix array real general\n1 1\n1\n", true, 1,
         "a coordinate file for a sparse matrix"},
        {coo + "1 1 0\n", false, 1, "an array file for a dense matrix"},
        {coo, true, 2, "the size line \"rows columns entries\""},
        {coo + "% only a comment\n", true, 3, "the size line \"rows columns entries\""},
        {coo + "2 2\n", true, 2, "the size line \"rows columns entries\""},
        {coo + "2 2 1 1\n", true, 2, "the size line \"rows columns entries\""},
        {coo + "2 -2 1\n", true, 2, "the size line \"rows columns entries\""},
        {coo + "2 2 x\n", true, 2, "the size line \"rows columns entries\""},
        {coo + "99999999999 1 0\n", true, 2, "the size line \"rows columns entries\""},
        {"%%MatrixMarket matrix coordinate real symmetric\n2 3 0\n", true, 2,
         "a square matrix for a symmetric file, not 2x3"},
        {"%%MatrixMarket matrix array real general\n2\n", false, 2, "the size line \"rows columns\""},
        {coo + "2 2 2\n1 1 1\n", true, 4, "2 entries, found 1"},
        {coo + "2 2 1\n1 1\n", true, 3, "an entry \"row column value\""},
        {coo + "2 2 1\n1 1 1 1\n", true, 3, "an entry \"row column value\""},
        {"%%MatrixMarket matrix coordinate pattern general\n2 2 1\n1 1 1\n", true, 3,
         "an entry \"row column\""},
        {coo + "2 2 1\n3 1 1\n", true, 3, "a row index from 1 to 2, not \"3\""},
        {coo + "2 2 1\n0 1 1\n", true, 3, "a row index from 1 to 2, not \"0\""},
        {coo + "2 2 1\n1 3 1\n", true, 3, "a column index from 1 to 2, not \"3\""},
        {coo + "2 2 1\n1.0 1 1\n", true, 3, "a row index from 1 to 2, not \"1.0\""},
        {coo + "2 2 1\n1 1 abc\n", true, 3, "a number, not \"abc\""},
        {coo + "2 2 1\n1 1 1.5x\n", true, 3, "a number, not \"1.5x\""},
        {coo + "2 2 1\n1 1 1e999\n", true, 3, kRange + "\"1e999\""},
        {coo + "2 2 1\n1 1 -1e999\n", true, 3, kRange + "\"-1e999\""},
        {coo + "2 2 1\n1 1 +1.7976931348623159e308\n", true, 3, kRange + "\"+1.7976931348623159e308\""},
        {coo + "2 2 1\n1 1 0.001e312\n", true, 3, kRange + "\"0.001e312\""},
        {"%%MatrixMarket matrix array integer general\n1 1\n1" + std::string(309, '0') + "\n", false, 3,
         kRange + "\"1" + std::string(309, '0') + "\""},
        {"%%MatrixMarket matrix array real general\n1 1\n1e400\n", false, 3, kRange + "\"1e400\""},
        {"%%MatrixMarket matrix coordinate integer general\n2 2 1\n1 1 1.5\n", true, 3,
         "an integer, not \"1.5\""},
        {"%%MatrixMarket matrix coordinate real symmetric\n2 2 1\n1 2 1\n", true, 3,
         "an entry on or below the diagonal (symmetric)"},
        {"%%MatrixMarket matrix coordinate real skew-symmetric\n2 2 1\n1 1 1\n", true, 3,
         "an entry below the diagonal (skew-symmetric)"},
        {coo + "2 2 1\n1 1 1\n2 2 2\n", true, 4, "the end of the file after 1 entries"},
        {"%%MatrixMarket matrix array real general\n2 1\n1\n", false, 4, "a value for row 2, column 1"},
        {"%%MatrixMarket matrix array real general\n1 1\n1 2\n", false, 3,
         "a number alone on the line, for row 1, column 1"},
        {"%%MatrixMarket matrix array integer general\n1 1\n-\n", false, 3,
         "an integer alone on the line, for row 1, column 1"},
        {"%%MatrixMarket matrix array real general\n1 1\n1\n2\n", false, 4,
         "the end of the file after the last value"},
        // Truncated inside the last line: no newline after a partial entry.
        {coo + "2 2 1\n1 1", true, 3, "an entry \"row column value\""},
    };
    for (Case const& c : cases) {
        // The full message is compared, so a change to its wording or to the line count breaks
        // these cases.
        const std::string want = "Matrix Market line " + std::to_string(c.line) + ": expected " + c.expected;
        SCOPED_TRACE(testing::Message() << "input \"" << c.input << "\"");
        try {
            if (c.sparse)
                readSparse(c.input);
            else
                readDense(c.input);
            // Reached only when the reader accepted the malformed input.
            ADD_FAILURE() << "no exception, expected " << want;
        } catch (std::runtime_error const& e) {
            // want is a std::string, so this compares the text and not two pointers.
            EXPECT_EQ(e.what(), want);
        }
    }
}

TEST(MatrixMarket, MissingFileNamesThePath) {
    // The directory itself is missing, so opening fails for writing as well; with only the file
    // missing, the writer could simply create it.
    const std::string path = testing::TempDir() + "vexo_no_such_dir/none.mtx";
    try {
        vexo::readMatrixMarketSparse(path);
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        // Failing to open is not a parse error, so the message carries the path instead of a line
        // number.
        EXPECT_EQ(std::string(e.what()), "Matrix Market: cannot open \"" + path + "\" for reading");
    }
    EXPECT_THROW(vexo::writeMatrixMarket(path, Matrix::zeros(1, 1)), std::runtime_error);
}

// Values at the ends of the double range: rounded correctly down to the
// subnormals and to 0 of the sign; overflow is rejected (see the malformed
// cases).
TEST(MatrixMarket, ValuesAtTheEdgesOfTheDoubleRange) {
    const double dmax = std::numeric_limits<double>::max(), dmin = std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* field;
        const char* text;
        double value;
    };
    // 1.7976931348623158e308 lies less than half a step above the largest double and rounds down
    // to it; the malformed case ending in 159e308 lies beyond that and is rejected. Underflow is
    // no error, and the result keeps its sign. An integer field is not limited to 64 bits:
    // -9223372036854775809 is one below the smallest 64-bit integer and reads as the nearest
    // double. Its \"-0\" gives +0.0, whereas a real field keeps the sign of a zero.
    const Case cases[] = {
        {"real", "1.7976931348623158e308", dmax},  // rounds down to the largest
        {"real", "-1.7976931348623157e308", -dmax},
        {"real", "1e-400", 0.0},
        {"real", "-1e-400", -0.0},
        {"real", "0.0000001e-320", 0.0},
        {"real", "2.4703282292062328e-324", dmin},  // just above half the smallest
        {"real", "2.4703282292062327e-324", 0.0},   // just below it
        {"real", "-2.4703282292062327e-324", -0.0},
        {"real", "1e-310", std::strtod("1e-310", nullptr)},
        {"real", "-2.2250738585072011e-308", -std::strtod("2.2250738585072011e-308", nullptr)},
        {"real", "+inf", HUGE_VAL},
        {"real", "-infinity", -HUGE_VAL},
        {"integer", "-0", 0.0},
        {"integer", "12345678901234567890", 12345678901234567890.0},
        {"integer", "-9223372036854775809", -9223372036854775809.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        Matrix A = readDense(std::string("%%MatrixMarket matrix array ") + c.field + " general\n1 1\n" +
                             c.text + "\n");
        // Compared by bits, since 0.0 == -0.0 would hide a lost or an unwanted sign.
        EXPECT_TRUE(vexo_test::same_bits(A.data[0], c.value)) << A.data[0] << " vs " << c.value;
    }
    Matrix n = readDense("%%MatrixMarket matrix array real general\n2 1\nnan\n-nan\n");
    // A NaN equals nothing, itself included, so its class and its sign are checked separately.
    EXPECT_TRUE(std::isnan(n.data[0]) && !std::signbit(n.data[0]));
    EXPECT_TRUE(std::isnan(n.data[1]) && std::signbit(n.data[1]));
}

// Every bit pattern the writers write reads back with its bits; a NaN as
// the quiet NaN of its sign.
TEST(MatrixMarket, EveryWrittenValueReadsBackWithItsBits) {
    std::mt19937_64 gen(11);
    const int count = 4000;
    std::vector<double> v(count);
    for (int k = 0; k < count; k++) {
        uint64_t b = gen();
        // The mask keeps the sign and the fraction and clears the exponent, which leaves a
        // subnormal, or a zero if the fraction is 0.
        if (k % 4 == 1) b &= 0x800fffffffffffffull;  // subnormals and zeros
        // An exponent of all ones makes a NaN unless the fraction is 0. A random fraction hardly
        // ever is, so the two lines below put in both infinities explicitly.
        if (k % 4 == 2) b |= 0x7ff0000000000000ull;  // NaNs and infinities
        if (k == 2) b = 0x7ff0000000000000ull;
        if (k == 6) b = 0xfff0000000000000ull;
        std::memcpy(&v[size_t(k)], &b, sizeof b);
    }
    // The text holds only a NaN's sign, not its payload, so any NaN is expected back as the quiet
    // NaN of that sign. All other values must be unchanged.
    auto expected = [](double x) {
        if (std::isnan(x)) return std::signbit(x) ? -std::nan("") : std::nan("");
        return x;
    };
    Matrix A(count / 4, 4);
    std::memcpy(A.data, v.data(), sizeof(double) * count);
    std::stringstream s;
    vexo::writeMatrixMarket(s, A);
    Matrix B = readDense(s.str());
    std::vector<int> ti, tj;
    // k % 100 and k / 100 give distinct positions in column order, so entry k has the same place
    // in v, S and R and the arrays can be compared index by index.
    for (int k = 0; k < count; k++) {
        ti.push_back(k % 100);
        tj.push_back(k / 100);
    }
    SparseMatrix S(100, count / 100, count, ti.data(), tj.data(), v.data());
    std::stringstream t;
    vexo::writeMatrixMarket(t, S);
    SparseMatrix R = readSparse(t.str());
    // Stops the test on a wrong count, since the loop below reads R.values up to count.
    ASSERT_EQ(R.nnz, count);
    for (int k = 0; k < count; k++) {
        double want = expected(A.data[k]);
        ASSERT_TRUE(vexo_test::same_bits(B.data[k], want))
            << k << ": " << A.data[k] << " read as " << B.data[k];
        double sv = S.values[k], rv = R.values[k];
        ASSERT_TRUE(vexo_test::same_bits(rv, expected(sv))) << k << ": " << sv << " read as " << rv;
    }
}

// Entries in column order (read straight into the columns), shuffled or
// repeated (through the triplets), and lines in other spellings (tabs, CRLF,
// a plus sign, comments between entries; read by the general tokenizer):
// every way gives what the triplet constructor gives.
TEST(MatrixMarket, OrderedAndUnorderedEntriesReadAlike) {
    std::mt19937 gen(5);
    // 200 draws over 30 * 20 = 600 cells are bound to hit some cells more than once, which
    // supplies the repeats.
    std::uniform_int_distribution<int> row(0, 29), col(0, 19);
    std::normal_distribution<double> val;
    std::vector<int> ti, tj;
    std::vector<double> tx;
    for (int k = 0; k < 200; k++) {
        ti.push_back(row(gen));
        tj.push_back(col(gen));
        tx.push_back(val(gen));
    }
    // Writes the entries in the given order. Style 0 spells every line the same way; style 1
    // changes every third entry and puts a comment and a blank line after every seventh, going by
    // the entry's index k and not by its place in the file.
    auto text = [&](std::vector<size_t> const& order, int style) {
        std::string s =
            "%%MatrixMarket matrix coordinate real general\n30 20 " + std::to_string(order.size()) + "\n";
        char line[96];
        for (size_t k : order) {
            const char* fmt = style == 0   ? "%d %d %.17g\n"
                              : k % 3 == 0 ? "\t%d\t%d  +%.17g \r\n"
                                           : "%d %d %.17g\n";
            // The tabbed format has a literal plus sign, so a negative value would come out as
            // \"+-\" and be no number. Such entries get the plain spelling with a CRLF ending
            // instead.
            if (style == 1 && k % 3 == 0 && tx[k] < 0) fmt = "%d %d %.17g\r\n";
            // The file counts rows and columns from 1. 17 significant digits bring each double
            // back exactly, which the comparison by bits below needs.
            std::snprintf(line, sizeof line, fmt, ti[k] + 1, tj[k] + 1, tx[k]);
            s += line;
            if (style == 1 && k % 7 == 0) s += "% a comment\n\n";
        }
        return s;
    };
    // Column order with rows strictly ascending: distinct positions only.
    std::vector<size_t> all(ti.size());
    for (size_t k = 0; k < all.size(); k++) all[k] = k;
    std::vector<size_t> sorted = all;
    // std::sort may leave entries at the same position in any order. That does no harm, because
    // the file and the expected matrix are both built from the one resulting order.
    std::sort(sorted.begin(), sorted.end(),
              [&](size_t a, size_t b) { return tj[a] != tj[b] ? tj[a] < tj[b] : ti[a] < ti[b]; });
    std::vector<size_t> distinct;
    // Keeps the first entry of each run at the same position; this works only because sorting has
    // put equal positions next to each other.
    for (size_t k : sorted)
        if (distinct.empty() || tj[k] != tj[distinct.back()] || ti[k] != ti[distinct.back()])
            distinct.push_back(k);
    // distinct is strictly ascending, sorted adds repeats in neighbouring lines, and all is in the
    // order drawn. Each is read in both styles, six combinations in total.
    for (auto const& order : {distinct, sorted, all})
        for (int style : {0, 1}) {
            SCOPED_TRACE(testing::Message() << order.size() << " entries, style " << style);
            std::vector<int> oi, oj;
            std::vector<double> ox;
            // The triplets must follow the order of the file's lines: where three or more values
            // fall on one cell, the rounding of their sum depends on the order, and the result is
            // compared by bits.
            for (size_t k : order) {
                oi.push_back(ti[k]);
                oj.push_back(tj[k]);
                ox.push_back(tx[k]);
            }
            SparseMatrix want(30, 20, static_cast<int>(ox.size()), oi.data(), oj.data(), ox.data());
            SparseMatrix got = readSparse(text(order, style));
            EXPECT_TRUE(sameBits(got, want));
            // Spare room counts too: whichever way the entries were read, the matrix must end up
            // with the capacity the triplet constructor gives.
            EXPECT_EQ(got.capacity, want.capacity);
        }
}
