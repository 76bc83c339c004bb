// BAL bundle-adjustment files.  The input is read whole and parsed between
// two pointers; the counts of the header are checked against what the text
// could hold before anything is allocated for them.
#include <vexo/bal.h>

#include "text_lines.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexo {

namespace {

[[noreturn]] void fail(int line, std::string const& expected) {
    throw std::runtime_error("bal line " + std::to_string(line) + ": expected " + expected);
}

using Token = detail::TextToken;

// The lines that are not blank.
class Lines : public detail::TextLines {
public:
    using TextLines::TextLines;
    bool next(std::vector<Token>& tokens, size_t max) { return next_data(tokens, max, '\0'); }
};

int read_count(int line, Token t, const char* what, int limit, const char* below) {
    int v = 0;
    auto r = std::from_chars(t.b, t.e, v);
    if (r.ec != std::errc() || r.ptr != t.e || v < 0)
        fail(line, std::string("a count of ") + what + " from 0 to 2147483647, not \"" + t.text() + "\"");
    if (v >= limit && limit >= 0)
        fail(line, std::string("a ") + what + " index below " + below + ", not " + std::to_string(v));
    return v;
}

double read_number(int line, Token t, std::string const& what) {
    const char* b = t.b;
    // from_chars accepts no leading plus, so one is skipped. It stays in place before a minus, so
    // that +-5 is refused and not read as -5.
    if (b < t.e && *b == '+' && b + 1 < t.e && *(b + 1) != '-') b++;
    double v = 0.0;
    auto r = std::from_chars(b, t.e, v);
    // isfinite is needed because from_chars reads inf and nan as valid numbers.
    if (r.ec != std::errc() || r.ptr != t.e || !std::isfinite(v))
        fail(line, "a finite number for " + what + ", not \"" + t.text() + "\"");
    return v;
}

const char* const kCameraNames[9] = {"w_x", "w_y", "w_z", "t_x", "t_y", "t_z", "f", "k1", "k2"};
const char* const kPointNames[3] = {"x", "y", "z"};

// Turns a running index over all camera values, then all point values, into a name for error
// texts. With cameraValues 18, k = 10 is "camera 1 w_y" and k = 22, 4 after the subtraction, is
// "point 1 y".
std::string parameter_name(std::size_t k, std::size_t cameraValues) {
    if (k < cameraValues) return std::string("camera ") + std::to_string(k / 9) + " " + kCameraNames[k % 9];
    k -= cameraValues;
    return std::string("point ") + std::to_string(k / 3) + " " + kPointNames[k % 3];
}

BalProblem parse(std::string const& text) {
    Lines in(text.data(), text.data() + text.size());
    std::vector<Token> t;
    if (!in.next(t, 3)) fail(in.line() + 1, "the header \"<cameras> <points> <observations>\"");
    int line = in.line();
    if (t.size() != 3) fail(line, "the header \"<cameras> <points> <observations>\"");
    const int nc = read_count(line, t[0], "cameras", -1, "");
    const int np = read_count(line, t[1], "points", -1, "");
    const int no = read_count(line, t[2], "observations", -1, "");
    // Every number takes at least two characters (itself and a separator),
    // an observation at least eight.
    const double need = 2.0 * (9.0 * nc + 3.0 * np) + 8.0 * no;
    // The sum is made in double, where large counts cannot overflow as they would in int. One
    // camera, one point and one observation need 2 * 12 + 8 = 32 characters. The 2 added here
    // leaves room for a last number without its separator.
    if (need > static_cast<double>(text.size()) + 2.0)
        fail(line, "counts the file can hold, not " + std::to_string(nc) + " cameras, " + std::to_string(np) +
                       " points and " + std::to_string(no) + " observations in " +
                       std::to_string(text.size()) + " bytes");
    BalProblem p;
    p.observations.resize(static_cast<std::size_t>(no));
    const std::string ncs = std::to_string(nc), nps = std::to_string(np);
    for (BalObservation& o : p.observations) {
        if (!in.next(t, 4)) fail(in.line() + 1, "an observation \"<camera> <point> <x> <y>\"");
        line = in.line();
        if (t.size() != 4) fail(line, "an observation \"<camera> <point> <x> <y>\"");
        o.camera = read_count(line, t[0], "camera", nc, ncs.c_str());
        o.point = read_count(line, t[1], "point", np, nps.c_str());
        o.x = read_number(line, t[2], "x");
        o.y = read_number(line, t[3], "y");
    }
    const std::size_t cv = 9 * static_cast<std::size_t>(nc), total = cv + 3 * static_cast<std::size_t>(np);
    p.cameras.resize(cv);
    p.points.resize(total - cv);
    std::size_t k = 0;
    // A line may hold one parameter or many, as long as it does not run past total. The running
    // index k, not the line, decides whether a number goes to a camera or a point.
    while (k < total) {
        if (!in.next(t, total - k)) fail(in.line() + 1, "a number for " + parameter_name(k, cv));
        line = in.line();
        if (t.size() > total - k) fail(line, "the end of the file after " + parameter_name(total - 1, cv));
        for (Token const& tok : t) {
            const double v = read_number(line, tok, parameter_name(k, cv));
            if (k < cv)
                p.cameras[k] = v;
            else
                p.points[k - cv] = v;
            ++k;
        }
    }
    if (in.next(t, 0)) fail(in.line(), "the end of the file, not \"" + t[0].text() + "\"");
    return p;
}

std::string slurp(std::istream& in) {
    std::ostringstream s;
    // An empty input leaves s empty, and parse then fails on the missing header.
    s << in.rdbuf();
    return s.str();
}

void put(std::ostream& out, const char* text) {
    out << text;
    if (!out) throw std::runtime_error("bal: write failed");
}

}  // namespace

BalProblem readBal(std::istream& in) { return parse(slurp(in)); }

BalProblem readBal(std::string const& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("bal: cannot open \"" + path + "\" for reading");
    return parse(slurp(f));
}

void writeBal(std::ostream& out, BalProblem const& problem) {
    char line[128];
    std::snprintf(line, sizeof line, "%d %d %zu\n", problem.numCameras(), problem.numPoints(),
                  problem.observations.size());
    put(out, line);
    for (BalObservation const& o : problem.observations) {
        // 17 significant digits are enough for a double to read back as the same value. Two ints
        // and two such numbers stay well below the 128 characters of line.
        std::snprintf(line, sizeof line, "%d %d %.17g %.17g\n", o.camera, o.point, o.x, o.y);
        put(out, line);
    }
    for (std::vector<double> const* v : {&problem.cameras, &problem.points})
        for (double x : *v) {
            std::snprintf(line, sizeof line, "%.17g\n", x);
            put(out, line);
        }
}

void writeBal(std::string const& path, BalProblem const& problem) {
    std::ofstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("bal: cannot open \"" + path + "\" for writing");
    writeBal(f, problem);
    // Output is buffered, so a full disk may show only when close flushes it; left to the
    // destructor, that error would go unnoticed.
    f.close();
    if (!f) throw std::runtime_error("bal: write failed");
}

}  // namespace vexo
