// Matrix Market reading and writing.  The input is read whole into memory
// and parsed line by line between two pointers, so no token is looked for
// past the end of the line or of the buffer.
#include <vexo/matrixmarket.h>

#include "text_lines.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexo {

namespace {

// Reading passes through parse(), which takes the header, the size line and then the entries from
// one shared Lines cursor, so these steps must run in that order. Each step refills the same token
// vector and checks it before use; a mismatch ends in fail(), which throws with the line number.
// read_coordinate and read_array expand symmetric and skew-symmetric input to full storage. The
// writers emit the real general form, coordinate for sparse and array for dense, so a matrix read
// from a symmetric file is written back with both halves.
enum class Field { real, integer, pattern };
enum class Symmetry { general, symmetric, skew };

struct Header {
    bool coordinate;
    Field field;
    Symmetry symmetry;
};

// Callers pass in.line() for a line that was read but is wrong, and in.line() + 1 where the input
// ended before the line they needed.
[[noreturn]] void fail(int line, std::string const& expected) {
    throw std::runtime_error("Matrix Market line " + std::to_string(line) + ": expected " + expected);
}

using Token = detail::TextToken;
using detail::is_blank;

class Lines : public detail::TextLines {
public:
    using TextLines::TextLines;
    // The next line that is neither blank nor a comment.
    bool next_data(std::vector<Token>& tokens, size_t max) { return TextLines::next_data(tokens, max, '%'); }
    // The common entry line, "i j v" or "i j" (want tokens) with 1-based
    // indices within m x n and, where a value is wanted, a number from_chars
    // takes whole and in range: parsed in place into the 0-based r, c and v,
    // true.  Anything else (comments, blank lines, a sign, an error) leaves
    // the input untouched and gives false, for next() to read and name.
    bool entry(size_t want, int m, int n, int& r, int& c, double& v) {
        const char* q = p_;
        int idx[2];
        for (int k = 0; k < 2; k++) {
            while (q < end_ && (*q == ' ' || *q == '\t')) q++;
            auto res = std::from_chars(q, end_, idx[k]);
            if (res.ec != std::errc() || res.ptr == q || !ends_token(res.ptr)) return false;
            q = res.ptr;
        }
        if (idx[0] < 1 || idx[0] > m || idx[1] < 1 || idx[1] > n) return false;
        if (want == 3) {
            while (q < end_ && (*q == ' ' || *q == '\t')) q++;
            if (q == end_ || *q == '+') return false;
            auto res = std::from_chars(q, end_, v);
            if (res.ec != std::errc() || res.ptr == q || !ends_token(res.ptr)) return false;
            q = res.ptr;
        }
        while (q < end_ && is_blank(*q)) q++;
        if (q < end_ && *q != '\n') return false;
        p_ = q < end_ ? q + 1 : end_;
        line_++;
        r = idx[0] - 1;
        c = idx[1] - 1;
        return true;
    }

private:
    bool ends_token(const char* q) const { return q == end_ || is_blank(*q) || *q == '\n'; }
};

bool keyword(Token t, const char* word) {
    const size_t len = std::strlen(word);
    if (static_cast<size_t>((t.e - t.b)) != len) return false;
    for (size_t k = 0; k < len; k++)
        if (std::tolower(static_cast<unsigned char>(t.b[k])) != word[k]) return false;
    return true;
}

const char* const kHeader = "the header \"%%MatrixMarket matrix <format> <field> <symmetry>\"";

Header read_header(Lines& in, std::vector<Token>& t) {
    // next() and not next_data(), which would skip this line as a comment because it starts with
    // '%'. The header therefore has to be the very first line. Empty input leaves line() at 0,
    // hence the max.
    if (!in.next(t, 5) || t.size() != 5 || !keyword(t[0], "%%matrixmarket") || !keyword(t[1], "matrix"))
        fail(std::max(in.line(), 1), kHeader);
    Header h{};
    if (keyword(t[2], "coordinate"))
        h.coordinate = true;
    else if (!keyword(t[2], "array"))
        fail(in.line(), "the format coordinate or array, not \"" + t[2].text() + "\"");
    // An array file cannot be a pattern: it lists values without positions, so "pattern" there
    // falls through to the error.
    if (keyword(t[3], "real"))
        h.field = Field::real;
    else if (keyword(t[3], "integer"))
        h.field = Field::integer;
    else if (keyword(t[3], "pattern") && h.coordinate)
        h.field = Field::pattern;
    else
        fail(in.line(),
             std::string(h.coordinate ? "the field real, integer or pattern" : "the field real or integer") +
                 ", not \"" + t[3].text() + "\"");
    if (keyword(t[4], "general"))
        h.symmetry = Symmetry::general;
    else if (keyword(t[4], "symmetric"))
        h.symmetry = Symmetry::symmetric;
    else if (keyword(t[4], "skew-symmetric"))
        h.symmetry = Symmetry::skew;
    else
        fail(in.line(), "the symmetry general, symmetric or skew-symmetric, not \"" + t[4].text() + "\"");
    return h;
}

// A non-negative int from the whole token.
bool to_count(Token t, int& v) {
    // from_chars takes no leading '+' and stops at the first character that does not fit: "3.0"
    // leaves r.ptr at the dot and is refused, as is a number beyond int.
    auto r = std::from_chars(t.b, t.e, v);
    return r.ec == std::errc() && r.ptr == t.e && v >= 0;
}

// For a token that from_chars found out of range: true when its magnitude
// is beyond the largest double, false when it is below the smallest.  The
// decimal exponent of its first nonzero digit tells them apart (it is above
// 300 or below -300).
bool beyond_largest(const char* b, const char* e) {
    if (b < e && (*b == '-' || *b == '+')) b++;
    long order = 0;
    bool point = false, nonzero = false;
    for (; b < e && (std::isdigit(static_cast<unsigned char>(*b)) || *b == '.'); b++) {
        if (*b == '.') {
            point = true;
        } else if (!nonzero) {
            if (*b != '0') nonzero = true;
            if (point) order--;
        } else if (!point) {
            order++;
        }
    }
    long exp10 = 0;
    if (b < e && (*b == 'e' || *b == 'E')) {
        b++;
        bool neg = b < e && *b == '-';
        if (b < e && (*b == '-' || *b == '+')) b++;
        for (; b < e && std::isdigit(static_cast<unsigned char>(*b)) && exp10 < 100000000; b++)
            exp10 = 10 * exp10 + (*b - '0');
        if (neg) exp10 = -exp10;
    }
    return nonzero && order + exp10 > 0;
}

enum class Value { ok, malformed, overflow };

// The whole token as a double: a number, inf or nan, with an optional sign;
// integer fields take integers only.  Decimal values are rounded correctly;
// one below the smallest subnormal rounds to 0 of its sign, one whose
// rounding would be infinite is an overflow.
Value to_value(Token t, Field field, double& v) {
    const char* b = t.b;
    if (b < t.e && *b == '+' && b + 1 < t.e && *(b + 1) != '-') b++;
    if (field == Field::integer) {
        long long k;
        auto r = std::from_chars(b, t.e, k);
        if (r.ptr != t.e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
            return Value::malformed;
        if (r.ec == std::errc()) {
            v = static_cast<double>(k);
            return Value::ok;
        }
        // Beyond 64 bits: the digits rounded as a decimal number.
    }
    auto r = std::from_chars(b, t.e, v);
    if (r.ptr != t.e) return Value::malformed;
    if (r.ec == std::errc::result_out_of_range) {
        if (beyond_largest(b, t.e)) return Value::overflow;
        v = *b == '-' ? -0.0 : 0.0;
        return Value::ok;
    }
    return r.ec == std::errc() ? Value::ok : Value::malformed;
}

std::string value_kind(Field field) { return field == Field::integer ? "an integer" : "a number"; }

// A value token, or the line's error: malformed (the text malformed()
// makes, built only then), or beyond the largest double.
template <class Message>
double read_value(Lines const& in, Token t, Field field, Message malformed) {
    double v = 0;
    switch (to_value(t, field, v)) {
        case Value::ok: return v;
        case Value::overflow:
            fail(in.line(),
                 "a value within the range of a double (at most 1.7976931348623157e308 in "
                 "magnitude), not \"" +
                     t.text() + "\"");
        default: fail(in.line(), malformed());
    }
}

struct Size {
    int m, n, nz;
};

Size read_size(Lines& in, std::vector<Token>& t, Header const& h) {
    const size_t want = h.coordinate ? 3 : 2;
    const char* form =
        h.coordinate ? "the size line \"rows columns entries\"" : "the size line \"rows columns\"";
    if (!in.next_data(t, want)) fail(in.line() + 1, form);
    Size s{0, 0, 0};
    // The token count is tested first, so t[2] is touched only when it exists. For an array file
    // nz stays 0.
    if (t.size() != want || !to_count(t[0], s.m) || !to_count(t[1], s.n) ||
        (h.coordinate && !to_count(t[2], s.nz)))
        fail(in.line(), form);
    // Mirroring turns (i, j) into (j, i), which is a valid position only when rows and columns
    // agree.
    if (h.symmetry != Symmetry::general && s.m != s.n)
        fail(in.line(), "a square matrix for a " + std::string(h.symmetry == Symmetry::skew ? "skew-" : "") +
                            "symmetric file, not " + std::to_string(s.m) + "x" + std::to_string(s.n));
    return s;
}

// One index, 1-based in the file, 0-based in i.
void read_index(Lines const& in, Token t, const char* what, int limit, int& i) {
    // to_count() must come first, as it sets i. With limit 3, "3" becomes 2 while "0" and "4" are
    // refused; with limit 0 no index passes.
    if (!to_count(t, i) || i < 1 || i > limit)
        fail(in.line(), std::string("a ") + what + " index from 1 to " + std::to_string(limit) + ", not \"" +
                            t.text() + "\"");
    i--;
}

// Whether (i, j) lies where the symmetry stores entries.
void check_side(Lines const& in, Symmetry s, int i, int j) {
    // On the diagonal, symmetric entries are allowed but skew-symmetric ones are not, since there
    // a value would have to equal its own negative.
    if (s == Symmetry::symmetric && i < j) fail(in.line(), "an entry on or below the diagonal (symmetric)");
    if (s == Symmetry::skew && i <= j) fail(in.line(), "an entry below the diagonal (skew-symmetric)");
}

// Triplets of a coordinate file, mirrored for the symmetric kinds.
struct Triplets {
    std::vector<int> i, j;
    std::vector<double> x;
    void reserve(size_t k) {
        i.reserve(k);
        j.reserve(k);
        x.reserve(k);
    }
    void add(int r, int c, double v) {
        i.push_back(r);
        j.push_back(c);
        x.push_back(v);
    }
};

SparseMatrix read_coordinate(Lines& in, std::vector<Token>& t, Header const& h, Size const& s) {
    const size_t want = h.field == Field::pattern ? 2 : 3;
    const std::string form =
        h.field == Field::pattern ? "an entry \"row column\"" : "an entry \"row column value\"";
    Triplets T;
    // Room for what the rest of the input can hold (an entry line takes at
    // least two bytes a token), never more than the declared count.
    const size_t fit = std::min(static_cast<size_t>(s.nz), in.remaining() / (2 * want));
    T.reserve(h.symmetry == Symmetry::general ? fit : 2 * fit);
    // Whether the entries come column by column with rows strictly
    // ascending, as the writer writes them: then they are the compressed
    // columns already, without duplicates.
    bool ordered = h.symmetry == Symmetry::general;
    int last_r = -1, last_c = -1;
    const bool fast = h.field != Field::integer;
    for (int k = 0; k < s.nz; k++) {
        int r, c;
        double v = 1.0;
        if (fast && in.entry(want, s.m, s.n, r, c, v)) {
            check_side(in, h.symmetry, r, c);
            if (ordered) {
                ordered = c > last_c || (c == last_c && r > last_r);
                last_r = r;
                last_c = c;
            }
            T.add(r, c, v);
            if (r != c && h.symmetry != Symmetry::general) T.add(c, r, h.symmetry == Symmetry::skew ? -v : v);
            continue;
        }
        if (!in.next_data(t, want))
            fail(in.line() + 1, std::to_string(s.nz) + " entries, found " + std::to_string(k));
        if (t.size() != want) fail(in.line(), form);
        read_index(in, t[0], "row", s.m, r);
        read_index(in, t[1], "column", s.n, c);
        check_side(in, h.symmetry, r, c);
        if (h.field != Field::pattern)
            v = read_value(in, t[2], h.field,
                           [&] { return value_kind(h.field) + ", not \"" + t[2].text() + "\""; });
        if (ordered) {
            ordered = c > last_c || (c == last_c && r > last_r);
            last_r = r;
            last_c = c;
        }
        T.add(r, c, v);
        if (r != c && h.symmetry != Symmetry::general) T.add(c, r, h.symmetry == Symmetry::skew ? -v : v);
    }
    if (in.next_data(t, 0)) fail(in.line(), "the end of the file after " + std::to_string(s.nz) + " entries");
    const int nz = static_cast<int>(T.x.size());
    if (!ordered) return SparseMatrix(s.m, s.n, nz, T.i.data(), T.j.data(), T.x.data());
    // What the triplet constructor would build, without its two scatters.
    SparseMatrix A(s.m, s.n, nz);
    int* Ap = A.col_start;
    for (int k = 0; k < nz; k++) Ap[T.j[static_cast<size_t>(k)] + 1]++;
    for (int j = 0; j < s.n; j++) Ap[j + 1] += Ap[j];
    if (nz > 0) {
        std::memcpy(A.row_index, T.i.data(), sizeof(int) * static_cast<size_t>(nz));
        std::memcpy(A.values, T.x.data(), sizeof(double) * static_cast<size_t>(nz));
    }
    A.nnz = nz;
    return A;
}

// The positions an array file lists, column by column: all of each column,
// or its part on (symmetric) or below (skew) the diagonal.
int first_row(Symmetry s, int j) { return s == Symmetry::general ? 0 : s == Symmetry::symmetric ? j : j + 1; }

Matrix read_array(Lines& in, std::vector<Token>& t, Header const& h, Size const& s) {
    std::vector<double> v;
    for (int j = 0; j < s.n; j++)
        for (int i = first_row(h.symmetry, j); i < s.m; i++) {
            auto where = [&] { return "row " + std::to_string(i + 1) + ", column " + std::to_string(j + 1); };
            if (!in.next_data(t, 1)) fail(in.line() + 1, "a value for " + where());
            auto malformed = [&] { return value_kind(h.field) + " alone on the line, for " + where(); };
            if (t.size() != 1) fail(in.line(), malformed());
            double x = read_value(in, t[0], h.field, malformed);
            v.push_back(x);
        }
    if (in.next_data(t, 0)) fail(in.line(), "the end of the file after the last value");
    // Allocated only now: the values are all there.
    Matrix A = Matrix::zeros(s.m, s.n);
    double* a = A.data;
    const long n = s.n;
    size_t k = 0;
    for (int j = 0; j < s.n; j++)
        for (int i = first_row(h.symmetry, j); i < s.m; i++, k++) {
            a[i * n + j] = v[k];
            if (i != j && h.symmetry != Symmetry::general)
                a[j * n + i] = h.symmetry == Symmetry::skew ? -v[k] : v[k];
        }
    return A;
}

// The whole input, in memory: from a stream as a string, from a regular
// file in one read of its size into a buffer that is not cleared first.
struct Text {
    std::unique_ptr<char[]> file;
    std::string stream;
    size_t size = 0;
    const char* begin() const { return file ? file.get() : stream.data(); }
    const char* end() const { return begin() + (file ? size : stream.size()); }
};

Text slurp(std::istream& in) {
    std::ostringstream s;
    s << in.rdbuf();
    Text t;
    t.stream = s.str();
    return t;
}

Text slurp(std::string const& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("Matrix Market: cannot open \"" + path + "\" for reading");
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    f.seekg(0, std::ios::beg);
    if (size <= 0 || !f) {  // not a regular file: read it as a stream
        f.clear();
        f.seekg(0, std::ios::beg);
        return slurp(static_cast<std::istream&>(f));
    }
    Text t;
    t.file.reset(new char[static_cast<size_t>(size)]);
    f.read(t.file.get(), size);
    t.size = static_cast<size_t>(f.gcount());
    // A file that grew while read: the rest through the stream.
    if (f && f.peek() != std::char_traits<char>::eof()) {
        Text rest = slurp(static_cast<std::istream&>(f));
        t.stream.assign(t.file.get(), t.size);
        t.stream += rest.stream;
        t.file.reset();
    }
    return t;
}

template <class Result, class Body>
Result parse(Text const& text, bool coordinate, Body body) {
    Lines in(text.begin(), text.end());
    std::vector<Token> t;
    Header h = read_header(in, t);
    if (h.coordinate != coordinate)
        fail(in.line(),
             coordinate ? "a coordinate file for a sparse matrix" : "an array file for a dense matrix");
    Size s = read_size(in, t, h);
    return body(in, t, h, s);
}

void put(std::ostream& out, const char* text) {
    out << text;
    if (!out) throw std::runtime_error("Matrix Market: write failed");
}

std::ofstream open_for_writing(std::string const& path) {
    std::ofstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("Matrix Market: cannot open \"" + path + "\" for writing");
    return f;
}

// Buffered output may fail only when flushed here; the stream's destructor would drop that error
// silently.
void close(std::ofstream& f) {
    f.close();
    if (!f) throw std::runtime_error("Matrix Market: write failed");
}

}  // namespace

SparseMatrix readMatrixMarketSparse(std::istream& in) {
    Text text = slurp(in);
    return parse<SparseMatrix>(text, true, read_coordinate);
}

SparseMatrix readMatrixMarketSparse(std::string const& path) {
    Text text = slurp(path);
    return parse<SparseMatrix>(text, true, read_coordinate);
}

Matrix readMatrixMarketDense(std::istream& in) {
    Text text = slurp(in);
    return parse<Matrix>(text, false, read_array);
}

Matrix readMatrixMarketDense(std::string const& path) {
    Text text = slurp(path);
    return parse<Matrix>(text, false, read_array);
}

void writeMatrixMarket(std::ostream& out, SparseMatrix const& A) {
    // Column j occupies positions Ap[j] to Ap[j + 1] - 1, which makes Ap[n] the entry count for
    // the size line.
    const int n = A.n, *Ap = A.col_start, *Ai = A.row_index;
    const double* Ax = A.values;
    char line[96];
    put(out, "%%MatrixMarket matrix coordinate real general\n");
    std::snprintf(line, sizeof line, "%d %d %d\n", A.m, n, Ap[n]);
    put(out, line);
    for (int j = 0; j < n; j++)
        for (int p = Ap[j]; p < Ap[j + 1]; p++) {
            // Indices go back to 1-based, and 17 significant digits let a finite double be read
            // back exactly: row 0, column 2, value 0.5 becomes "1 3 0.5".
            std::snprintf(line, sizeof line, "%d %d %.17g\n", Ai[p] + 1, j + 1, Ax[p]);
            put(out, line);
        }
}

// Opening truncates an existing file, so a write that fails later leaves it incomplete.
void writeMatrixMarket(std::string const& path, SparseMatrix const& A) {
    std::ofstream f = open_for_writing(path);
    writeMatrixMarket(f, A);
    close(f);
}

void writeMatrixMarket(std::ostream& out, Matrix const& A) {
    char line[64];
    put(out, "%%MatrixMarket matrix array real general\n");
    std::snprintf(line, sizeof line, "%d %d\n", A.m, A.n);
    put(out, line);
    for (int j = 0; j < A.n; j++)
        for (int i = 0; i < A.m; i++) {
            std::snprintf(line, sizeof line, "%.17g\n", A.data[static_cast<long>(i) * A.n + j]);
            put(out, line);
        }
}

void writeMatrixMarket(std::string const& path, Matrix const& A) {
    std::ofstream f = open_for_writing(path);
    writeMatrixMarket(f, A);
    close(f);
}

}  // namespace vexo
