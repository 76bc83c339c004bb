// g2o pose-graph files.  The input is read whole into memory and parsed line
// by line between two pointers, so no field is looked for past the end of
// the line or of the buffer.
#include <vexo/posegraph.h>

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
#include <unordered_map>
#include <vector>

namespace vexo {

namespace {

[[noreturn]] void fail(int line, std::string const& expected) {
    throw std::runtime_error("g2o line " + std::to_string(line) + ": expected " + expected);
}

using Token = detail::TextToken;

// The lines that are neither blank nor a comment.
class Lines : public detail::TextLines {
public:
    using TextLines::TextLines;
    bool next(std::vector<Token>& tokens, size_t max) { return next_data(tokens, max, '#'); }
};

const char* const kVertexForm = "\"VERTEX_SE3:QUAT id x y z qx qy qz qw\"";
const char* const kEdgeForm =
    "\"EDGE_SE3:QUAT from to x y z qx qy qz qw\" and the 21 entries of the information matrix's upper "
    "triangle";
const char* const kFixForm = "\"FIX id\"";

// The whole token must be the number: "7x" stops before t.e and is refused, as is "+7", since
// from_chars takes no plus sign. A value beyond int sets r.ec.
int read_id(int line, Token t) {
    int v = 0;
    auto r = std::from_chars(t.b, t.e, v);
    if (r.ec != std::errc() || r.ptr != t.e || v < 0)
        fail(line, "a vertex id from 0 to 2147483647, not \"" + t.text() + "\"");
    return v;
}

// The whole token as a finite double, with an optional sign.
double read_number(int line, Token t, std::string const& what) {
    const char* b = t.b;
    // from_chars accepts a minus but no plus, so a leading plus is stepped over. In "+-5" it stays
    // in place, which makes the parse fail instead of reading -5.
    if (b < t.e && *b == '+' && b + 1 < t.e && *(b + 1) != '-') b++;
    double v = 0.0;
    auto r = std::from_chars(b, t.e, v);
    // from_chars also reads "inf" and "nan", hence the separate finiteness test.
    if (r.ec != std::errc() || r.ptr != t.e || !std::isfinite(v))
        fail(line, "a finite number for " + what + ", not \"" + t.text() + "\"");
    return v;
}

// x y z qx qy qz qw from t[first..first+7) into t_x t_y t_z q_w q_x q_y q_z.
void read_pose(int line, std::vector<Token> const& t, size_t first, double* pose) {
    static const char* const kNames[7] = {"x", "y", "z", "qx", "qy", "qz", "qw"};
    // The file puts qw last while a pose keeps it at index 3: token 3 (qx) goes to slot 4, token 6
    // (qw) to slot 3.
    static const int kSlot[7] = {0, 1, 2, 4, 5, 6, 3};
    for (size_t k = 0; k < 7; k++) pose[kSlot[k]] = read_number(line, t[first + k], kNames[k]);
    // Only an exactly zero quaternion is refused; any other is stored as read, without
    // normalising.
    if (pose[3] == 0.0 && pose[4] == 0.0 && pose[5] == 0.0 && pose[6] == 0.0)
        fail(line, "a quaternion of nonzero length");
}

// Whether the symmetric matrix of the upper triangle u is positive definite:
// Cholesky with every pivot positive.
bool positive_definite(double const* u) {
    double a[6][6];
    for (int i = 0, k = 0; i < 6; i++)
        for (int j = i; j < 6; j++, k++) a[i][j] = a[j][i] = u[k];
    // Works column by column: column j needs only the finished columns before it. The factor
    // replaces the lower triangle, and the upper one is not read again.
    for (int j = 0; j < 6; j++) {
        double d = a[j][j];
        for (int k = 0; k < j; k++) d -= a[j][k] * a[j][k];
        // Written as !(d > 0.0) so that a NaN pivot fails as well. A leading block with rows 1 2
        // and 2 1 gives 1 - 4 = -3 at the second pivot.
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        const double l = std::sqrt(d);
        a[j][j] = l;
        for (int i = j + 1; i < 6; i++) {
            double s = a[i][j];
            for (int k = 0; k < j; k++) s -= a[i][k] * a[j][k];
            a[i][j] = s / l;
        }
    }
    return true;
}

// Row i of the upper triangle holds 6 - i entries, so whole rows are taken off k until it falls
// inside one. For k = 7, one row of 6 leaves i = 1, k = 1, which is named (2, 3).
std::string entry_name(int k) {
    int i = 0;
    while (k >= 6 - i) k -= 6 - i, i++;
    return "information entry (" + std::to_string(i + 1) + ", " + std::to_string(i + k + 1) + ")";
}

// A use of a vertex id and the line it stands on, kept until every definition has been read.
struct Pending {
    int line;
    int id;
};

PoseGraph parse(std::string const& text) {
    Lines in(text.data(), text.data() + text.size());
    std::vector<Token> t;
    PoseGraph g;
    std::unordered_map<int, std::pair<size_t, int>> vertex;  // id -> (index, line)
    std::vector<Pending> edge_lines, fixes;
    // 31 is the token count of the longest record, an edge: 1 tag, 2 ids, 7 pose numbers and 21
    // matrix entries.
    while (in.next(t, 31)) {
        const int line = in.line();
        if (t[0].is("VERTEX_SE3:QUAT")) {
            if (t.size() != 9) fail(line, kVertexForm);
            PoseGraphVertex v;
            v.id = read_id(line, t[1]);
            read_pose(line, t, 2, v.pose);
            // The index is taken before push_back, so it is the position v is about to get.
            // emplace leaves an existing entry alone, so a duplicate can still report the line of
            // the first definition.
            auto ins = vertex.emplace(v.id, std::make_pair(g.vertices.size(), line));
            if (!ins.second)
                fail(line, "a vertex id not defined before, not " + std::to_string(v.id) + " again (line " +
                               std::to_string(ins.first->second.second) + ")");
            g.vertices.push_back(v);
        } else if (t[0].is("EDGE_SE3:QUAT")) {
            if (t.size() != 31) fail(line, kEdgeForm);
            PoseGraphEdge e;
            e.from = read_id(line, t[1]);
            e.to = read_id(line, t[2]);
            if (e.from == e.to)
                fail(line, "an edge between two distinct vertices, not from " + std::to_string(e.from) +
                               " to itself");
            read_pose(line, t, 3, e.measurement);
            // The entries start at token 10, after the tag, two ids and seven pose numbers; k = 20
            // reaches the last, t[30].
            for (int k = 0; k < 21; k++)
                e.information[k] = read_number(line, t[static_cast<size_t>(10 + k)], entry_name(k));
            if (!positive_definite(e.information))
                fail(line, "a symmetric positive definite information matrix");
            edge_lines.push_back({line, e.from});
            edge_lines.push_back({line, e.to});
            g.edges.push_back(e);
        } else if (t[0].is("FIX")) {
            if (t.size() != 2) fail(line, kFixForm);
            fixes.push_back({line, read_id(line, t[1])});
        } else {
            fail(line, "a record VERTEX_SE3:QUAT, EDGE_SE3:QUAT or FIX, not \"" + t[0].text() + "\"");
        }
    }
    // Ids may be used before they are defined: checked at the end, the
    // earliest offending line first.
    size_t fi = 0, ei = 0;
    while (fi < fixes.size() || ei < edge_lines.size()) {
        const bool fix =
            ei == edge_lines.size() || (fi < fixes.size() && fixes[fi].line < edge_lines[ei].line);
        Pending const& p = fix ? fixes[fi++] : edge_lines[ei++];
        auto it = vertex.find(p.id);
        if (it == vertex.end())
            fail(p.line, std::string(fix ? "a vertex" : "an edge between vertices") +
                             " defined in the file, not vertex " + std::to_string(p.id));
        // Reached only for an id that was found; repeating a FIX just sets the flag again.
        if (fix) g.vertices[it->second.first].fixed = true;
    }
    return g;
}

std::string slurp(std::istream& in) {
    std::ostringstream s;
    // An empty input inserts no characters and sets failbit on s, not on in; the returned string
    // is then simply empty.
    s << in.rdbuf();
    return s.str();
}

void put(std::ostream& out, const char* text) {
    out << text;
    if (!out) throw std::runtime_error("g2o: write failed");
}

// x y z qx qy qz qw of a pose, each with a leading blank.
int format_pose(char* buf, size_t size, double const* p) {
    // 17 significant digits bring a double back exactly when read. p[3] goes last, the reverse of
    // kSlot in read_pose.
    return std::snprintf(buf, size, " %.17g %.17g %.17g %.17g %.17g %.17g %.17g", p[0], p[1], p[2], p[4],
                         p[5], p[6], p[3]);
}

}  // namespace

PoseGraph readG2o(std::istream& in) { return parse(slurp(in)); }

PoseGraph readG2o(std::string const& path) {
    // Binary mode keeps the platform from translating line ends before the parser sees them.
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("g2o: cannot open \"" + path + "\" for reading");
    return parse(slurp(f));
}

void writeG2o(std::ostream& out, PoseGraph const& graph) {
    // 7 + 21 numbers of at most 24 characters and a blank each, and the ids.
    char line[1024];
    for (PoseGraphVertex const& v : graph.vertices) {
        int n = std::snprintf(line, sizeof line, "VERTEX_SE3:QUAT %d", v.id);
        n += format_pose(line + n, sizeof line - static_cast<size_t>(n), v.pose);
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\n");
        put(out, line);
    }
    // The FIX lines get a pass of their own, after the vertices they name and before the edges.
    for (PoseGraphVertex const& v : graph.vertices)
        if (v.fixed) {
            std::snprintf(line, sizeof line, "FIX %d\n", v.id);
            put(out, line);
        }
    for (PoseGraphEdge const& e : graph.edges) {
        // The longest edge line takes 13 characters of tag, 24 for two ids, 28 * 25 = 700 for the
        // numbers, a newline and the null: 739 in all. So n stays below sizeof line and the
        // unsigned subtractions cannot wrap.
        int n = std::snprintf(line, sizeof line, "EDGE_SE3:QUAT %d %d", e.from, e.to);
        n += format_pose(line + n, sizeof line - static_cast<size_t>(n), e.measurement);
        for (double x : e.information)
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %.17g", x);
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\n");
        put(out, line);
    }
}

void writeG2o(std::string const& path, PoseGraph const& graph) {
    std::ofstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("g2o: cannot open \"" + path + "\" for writing");
    writeG2o(f, graph);
    // Buffered output may reach the file only here. Closing explicitly lets a late failure, such
    // as a full disk, show in the stream state; the destructor would drop it.
    f.close();
    if (!f) throw std::runtime_error("g2o: write failed");
}

}  // namespace vexo
