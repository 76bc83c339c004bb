// g2o pose-graph files and the synthetic sphere graphs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <vexo/jet.h>
#include <vexo/nlls.h>
#include <vexo/posegraph.h>
#include <vexo/problem.h>

namespace {

constexpr double kPi = 3.141592653589793;

// Unlike ==, this tells -0 from +0, which the round trip through text has to preserve.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The size checks are ASSERTs because the loops index both graphs by the sizes of a. A failed
// ASSERT leaves this function alone; the calling test goes on.
void expect_same(vexo::PoseGraph const& a, vexo::PoseGraph const& b) {
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    ASSERT_EQ(a.edges.size(), b.edges.size());
    for (size_t i = 0; i < a.vertices.size(); i++) {
        SCOPED_TRACE("vertex " + std::to_string(i));
        EXPECT_EQ(a.vertices[i].id, b.vertices[i].id);
        EXPECT_EQ(a.vertices[i].fixed, b.vertices[i].fixed);
        for (int k = 0; k < 7; k++) EXPECT_TRUE(same_bits(a.vertices[i].pose[k], b.vertices[i].pose[k])) << k;
    }
    for (size_t i = 0; i < a.edges.size(); i++) {
        SCOPED_TRACE("edge " + std::to_string(i));
        EXPECT_EQ(a.edges[i].from, b.edges[i].from);
        EXPECT_EQ(a.edges[i].to, b.edges[i].to);
        for (int k = 0; k < 7; k++)
            EXPECT_TRUE(same_bits(a.edges[i].measurement[k], b.edges[i].measurement[k]));
        // A symmetric 6 x 6 matrix is stored as its upper triangle row by row: 6 + 5 + 4 + 3 + 2 +
        // 1 = 21 entries.
        for (int k = 0; k < 21; k++)
            EXPECT_TRUE(same_bits(a.edges[i].information[k], b.edges[i].information[k]));
    }
}

vexo::PoseGraph read(std::string const& text) {
    std::istringstream in(text);
    return vexo::readG2o(in);
}

// The upper triangle of diag(1, 2, 3, 4, 5, 6). The diagonal falls on entries 0, 6, 11, 15, 18 and
// 20. The leading space lets the string follow the last quaternion number directly.
const std::string kInfo = " 1 0 0 0 0 0 2 0 0 0 0 3 0 0 0 4 0 0 5 0 6";

TEST(G2o, ReadsRecordsInAnyOrder) {
    // An edge before its vertices, comments, blank lines, tabs, CRLF, FIX.
    const std::string text =
        "# a comment\n"
        "EDGE_SE3:QUAT 7 3 1 2 3 0 0 0.6 0.8" +
        kInfo +
        "\r\n"
        "\n"
        "VERTEX_SE3:QUAT 3\t0.5 -1 2e3 0.5 0.5 0.5 0.5\n"
        "FIX 3\n"
        "VERTEX_SE3:QUAT 7 +1 0 0 0 0 0 1";  // no newline at the end
    // The edge names vertices 7 and 3 before either is defined, so the reader can settle such
    // references only after the last line. Vertices keep the order of the file, 3 before 7, and
    // are not sorted by id.
    const vexo::PoseGraph g = read(text);
    ASSERT_EQ(g.vertices.size(), 2u);
    ASSERT_EQ(g.edges.size(), 1u);
    const double v3[7] = {0.5, -1, 2000, 0.5, 0.5, 0.5, 0.5}, v7[7] = {1, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(g.vertices[0].id, 3);
    EXPECT_TRUE(g.vertices[0].fixed);
    EXPECT_EQ(g.vertices[1].id, 7);
    EXPECT_FALSE(g.vertices[1].fixed);
    for (int k = 0; k < 7; k++) {
        EXPECT_EQ(g.vertices[0].pose[k], v3[k]);
        EXPECT_EQ(g.vertices[1].pose[k], v7[k]);
    }
    // The file's qx qy qz qw becomes q_w, q_x, q_y, q_z.
    const double m[7] = {1, 2, 3, 0.8, 0, 0, 0.6};
    EXPECT_EQ(g.edges[0].from, 7);
    EXPECT_EQ(g.edges[0].to, 3);
    for (int k = 0; k < 7; k++) EXPECT_EQ(g.edges[0].measurement[k], m[k]) << k;
    const double info[21] = {1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 5, 0, 6};
    for (int k = 0; k < 21; k++) EXPECT_EQ(g.edges[0].information[k], info[k]) << k;

    // Input without records is an empty graph and no error.
    EXPECT_TRUE(read("").vertices.empty());
    EXPECT_TRUE(read("\n# nothing\n\n").edges.empty());
}

TEST(G2o, WriteThenReadKeepsTheBits) {
    vexo::SpherePoseGraphOptions o;
    o.rings = 4;
    o.posesPerRing = 5;
    vexo::PoseGraph g = vexo::makeSpherePoseGraph(o);
    g.vertices[2].fixed = true;
    // The smallest positive double. A parser that treats underflow as a range error would reject
    // it, yet an overflow such as 1e999 has to be refused, as the error cases below demand.
    g.vertices[3].pose[0] = 5e-324;  // a denormal
    g.vertices[3].pose[1] = -0.0;
    // Entry (1, 2) of the matrix. It is tiny beside the diagonal, so the matrix stays positive
    // definite and the reader still accepts it.
    g.edges[1].information[1] = 0.1;  // an off-diagonal entry
    std::stringstream s;
    vexo::writeG2o(s, g);
    const std::string text = s.str();
    const vexo::PoseGraph back = read(text);
    expect_same(g, back);
    std::stringstream again;
    vexo::writeG2o(again, back);
    // Writing the graph that was read back has to reproduce the text itself, so the number format
    // is stable as well as exact.
    EXPECT_EQ(again.str(), text);
    EXPECT_EQ(text.substr(0, 16), "VERTEX_SE3:QUAT ");
    // The writer puts the vertices first, then the FIX lines, then the edges: the one FIX line
    // must stand directly before the first edge.
    EXPECT_NE(text.find("\nFIX 2\nEDGE_SE3:QUAT 0 1 "), std::string::npos);
}

TEST(G2o, FilesByPath) {
    vexo::SpherePoseGraphOptions o;
    o.rings = 2;
    o.posesPerRing = 3;
    const vexo::PoseGraph g = vexo::makeSpherePoseGraph(o);
    const std::string path = testing::TempDir() + "vexo_test_g2o.g2o";
    vexo::writeG2o(path, g);
    expect_same(g, vexo::readG2o(path));
    std::remove(path.c_str());
    // The directory does not exist, so opening fails for writing too. A path that merely lacked
    // the file would be created by writeG2o.
    const std::string missing = testing::TempDir() + "no/such/dir/a.g2o";
    try {
        vexo::readG2o(missing);
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()), "g2o: cannot open \"" + missing + "\" for reading");
    }
    try {
        vexo::writeG2o(missing, g);
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()), "g2o: cannot open \"" + missing + "\" for writing");
    }
}

TEST(G2o, ErrorsNameTheLineAndWhatWasExpected) {
    const std::string v0 = "VERTEX_SE3:QUAT 0 0 0 0 0 0 0 1\n", v1 = "VERTEX_SE3:QUAT 1 0 0 0 0 0 0 1\n";
    const std::string e01 = "EDGE_SE3:QUAT 0 1 0 0 0 0 0 0 1" + kInfo + "\n";
    // Shared by the edge cases with too few and too many fields; a wrong count is reported with
    // the form of the whole record.
    const std::string edge_form =
        "\"EDGE_SE3:QUAT from to x y z qx qy qz qw\" and the 21 entries of the information matrix's upper "
        "triangle";
    struct Case {
        std::string text;
        int line;
        std::string expected;
    };
    // Information entries are named by row and column from 1: the "?" is the third number of the
    // third row, (3, 5). Of the two matrices that are not positive definite, one has a last
    // diagonal entry of 0 and the other a leading block of determinant 1 * 2 - 2 * 2 = -2. A
    // reference to an undefined vertex is reported with the line of the edge or FIX that makes it,
    // even when more records follow.
    const std::vector<Case> cases = {
        {"VERTEX_SE2 0 0 0 0\n", 1, "a record VERTEX_SE3:QUAT, EDGE_SE3:QUAT or FIX, not \"VERTEX_SE2\""},
        {"\n# c\nvertex_se3:quat 0 0 0 0 0 0 0 1\n", 3,
         "a record VERTEX_SE3:QUAT, EDGE_SE3:QUAT or FIX, not \"vertex_se3:quat\""},
        {"VERTEX_SE3:QUAT 0 0 0 0 0 0 0\n", 1, "\"VERTEX_SE3:QUAT id x y z qx qy qz qw\""},
        {"VERTEX_SE3:QUAT 0 0 0 0 0 0 0 1 9\n", 1, "\"VERTEX_SE3:QUAT id x y z qx qy qz qw\""},
        {"VERTEX_SE3:QUAT -1 0 0 0 0 0 0 1\n", 1, "a vertex id from 0 to 2147483647, not \"-1\""},
        {"VERTEX_SE3:QUAT 2147483648 0 0 0 0 0 0 1\n", 1,
         "a vertex id from 0 to 2147483647, not \"2147483648\""},
        {"VERTEX_SE3:QUAT 1.0 0 0 0 0 0 0 1\n", 1, "a vertex id from 0 to 2147483647, not \"1.0\""},
        {"VERTEX_SE3:QUAT 0 0 0 0 0 0 0 x\n", 1, "a finite number for qw, not \"x\""},
        {"VERTEX_SE3:QUAT 0 0 nan 0 0 0 0 1\n", 1, "a finite number for y, not \"nan\""},
        {"VERTEX_SE3:QUAT 0 0 0 1e999 0 0 0 1\n", 1, "a finite number for z, not \"1e999\""},
        {"VERTEX_SE3:QUAT 0 0 0 0 0 0 0 0\n", 1, "a quaternion of nonzero length"},
        {v0 + v1 + "VERTEX_SE3:QUAT 0 1 1 1 0 0 0 1\n", 3,
         "a vertex id not defined before, not 0 again (line 1)"},
        {v0 + v1 + "EDGE_SE3:QUAT 0 1 0 0 0 0 0 0 1\n", 3, edge_form},
        {v0 + v1 + e01.substr(0, e01.size() - 3) + " 6 7\n", 3, edge_form},
        {v0 + "EDGE_SE3:QUAT 0 0 0 0 0 0 0 0 1" + kInfo + "\n", 2,
         "an edge between two distinct vertices, not from 0 to itself"},
        {v0 + v1 + "EDGE_SE3:QUAT 0 1 0 0 0 0 0 0 1 1 0 0 0 0 0 2 0 0 0 0 3 0 0 0 4 0 0 5 0 inf\n", 3,
         "a finite number for information entry (6, 6), not \"inf\""},
        {v0 + v1 + "EDGE_SE3:QUAT 0 1 0 0 0 0 0 0 1 1 0 0 0 0 0 2 0 0 0 0 3 0 ? 0 4 0 0 5 0 6\n", 3,
         "a finite number for information entry (3, 5), not \"?\""},
        {v0 + v1 + "EDGE_SE3:QUAT 0 1 0 0 0 0 0 0 1 1 0 0 0 0 0 2 0 0 0 0 3 0 0 0 4 0 0 5 0 0\n", 3,
         "a symmetric positive definite information matrix"},
        {v0 + v1 + "EDGE_SE3:QUAT 0 1 0 0 0 0 0 0 1 1 2 0 0 0 0 2 0 0 0 0 3 0 0 0 4 0 0 5 0 6\n", 3,
         "a symmetric positive definite information matrix"},
        {v0 + "EDGE_SE3:QUAT 0 9 0 0 0 0 0 0 1" + kInfo + "\n" + v1, 2,
         "an edge between vertices defined in the file, not vertex 9"},
        {v0 + "FIX 1 2\n", 2, "\"FIX id\""},
        {v0 + e01 + "FIX 4\n", 2, "an edge between vertices defined in the file, not vertex 1"},
        {v0 + v1 + "FIX 4\n" + e01, 3, "a vertex defined in the file, not vertex 4"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        // The whole message is compared, so a change to the wording in the reader has to be
        // repeated in the table.
        const std::string want = "g2o line " + std::to_string(c.line) + ": expected " + c.expected;
        try {
            read(c.text);
            ADD_FAILURE() << "no exception, wanted " << want;
        } catch (std::runtime_error const& e) {
            EXPECT_EQ(std::string(e.what()), want);
        }
    }
}

TEST(SpherePoseGraph, ShapeAndDeterminism) {
    const vexo::PoseGraph g = vexo::makeSpherePoseGraph();
    ASSERT_EQ(g.vertices.size(), 2500u);
    // 2499 odometry edges, three closures per pose above the first turn but
    // one that would reach below id 0.
    EXPECT_EQ(g.edges.size(), 2499u + 3u * 2450u - 1u);
    // Ids equal positions in the vector, which other tests rely on when they use an edge's from
    // and to as indices.
    for (size_t i = 0; i < g.vertices.size(); i++) ASSERT_EQ(g.vertices[i].id, static_cast<int>(i));
    for (auto const& e : g.edges) {
        ASSERT_LT(e.from, e.to);
        // The measurement is laid out like a pose: three numbers of translation, then the
        // quaternion with q_w first.
        const double* q = e.measurement + 3;
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 4e-16);
        // Entries 0 and 20 are the first and the last on the diagonal of the packed triangle.
        EXPECT_DOUBLE_EQ(e.information[0], 400.0);
        EXPECT_DOUBLE_EQ(e.information[20], 10000.0);
    }
    expect_same(g, vexo::makeSpherePoseGraph());
    vexo::SpherePoseGraphOptions other;
    other.seed = 2;
    EXPECT_FALSE(
        same_bits(vexo::makeSpherePoseGraph(other).edges[0].measurement[0], g.edges[0].measurement[0]));
    // The start drifts: the last pose is off the sphere by more than the noise of one step.
    const double* last = g.vertices.back().pose;
    // Measures the distance of the last pose from the origin against the radius of 50. Without
    // accumulated drift it would lie on the sphere up to rounding.
    EXPECT_GT(std::fabs(std::sqrt(last[0] * last[0] + last[1] * last[1] + last[2] * last[2]) - 50.0), 0.1);
}

TEST(SpherePoseGraph, NoiseFreeStartIsTheTruth) {
    vexo::SpherePoseGraphOptions o;
    o.rings = 6;
    o.posesPerRing = 8;
    o.radius = 10.0;
    o.loopClosureWidth = 2;
    o.translationSigma = o.rotationSigma = 0.0;
    const vexo::PoseGraph g = vexo::makeSpherePoseGraph(o);
    // 47 edges join the 48 poses in sequence. Each of the 40 poses above the first turn has 2 * 2
    // + 1 = 5 closures, centred on the pose one turn earlier. Pose 8 would reach ids -2 and -1 and
    // pose 9 would reach -1, so 3 are left out and 244 edges remain.
    EXPECT_EQ(g.edges.size(), 47u + 5u * 40u - 3u);
    for (auto const& v : g.vertices) {
        SCOPED_TRACE(v.id);
        const double* p = v.pose;
        // The poses climb in one spiral, so the latitude rises with each id and not once per ring:
        // id 0 lies at -88.125 degrees and id 47 at +88.125. The half step keeps both off the
        // poles. The longitude advances 45 degrees per pose and repeats after 8.
        const double lat = -kPi / 2 + kPi * (v.id + 0.5) / 48, lon = 2 * kPi * (v.id % 8) / 8;
        EXPECT_NEAR(p[0], 10 * std::cos(lat) * std::cos(lon), 1e-12);
        EXPECT_NEAR(p[1], 10 * std::cos(lat) * std::sin(lon), 1e-12);
        EXPECT_NEAR(p[2], 10 * std::sin(lat), 1e-12);
        // The x axis (first column of R) points outwards.
        const double w = p[3], x = p[4], y = p[5], z = p[6];
        EXPECT_NEAR(1 - 2 * (y * y + z * z), std::cos(lat) * std::cos(lon), 1e-12);
        EXPECT_NEAR(2 * (x * y + w * z), std::cos(lat) * std::sin(lon), 1e-12);
        EXPECT_NEAR(2 * (x * z - w * y), std::sin(lat), 1e-12);
    }
    // With both sigmas zero the weight cannot come from dividing by their squares; the information
    // is then the identity, with ones at the six diagonal positions of the packed triangle.
    for (auto const& e : g.edges)
        for (int k = 0; k < 21; k++)
            EXPECT_EQ(e.information[k],
                      k == 0 || k == 6 || k == 11 || k == 15 || k == 18 || k == 20 ? 1.0 : 0.0);
}

TEST(SpherePoseGraph, RejectsOptionsOutOfRange) {
    // Starts from the default options and applies one change, so an entry in the list is rejected
    // for the change it names and nothing else.
    auto with = [](auto set) {
        vexo::SpherePoseGraphOptions o;
        set(o);
        return o;
    };
    // NaN compares false with everything, so a plain test for radius <= 0 would let it pass. A
    // width of 50 equals the default number of poses per ring and is already too large. In the
    // last entry each count fits an int, but their product, 2^40, does not.
    const std::vector<vexo::SpherePoseGraphOptions> bad = {
        with([](auto& o) { o.rings = 0; }),
        with([](auto& o) { o.posesPerRing = 2; }),
        with([](auto& o) { o.radius = 0.0; }),
        with([](auto& o) { o.radius = NAN; }),
        with([](auto& o) { o.loopClosureWidth = -1; }),
        with([](auto& o) { o.loopClosureWidth = 50; }),
        with([](auto& o) { o.translationSigma = -1.0; }),
        with([](auto& o) { o.rotationSigma = INFINITY; }),
        with([](auto& o) { o.rings = 1 << 20, o.posesPerRing = 1 << 20; }),
    };
    for (auto const& o : bad) EXPECT_THROW(vexo::makeSpherePoseGraph(o), std::invalid_argument);
}

}  // namespace

namespace {

// The residual of the standard pose-graph problem: zero on the measurement,
// eᵀ I e in its square, for double and for dual numbers alike.
TEST(RelativePoseError, WeighsTheErrorByTheInformation) {
    vexo::SpherePoseGraphOptions o;
    o.rings = 2;
    o.posesPerRing = 4;
    o.translationSigma = o.rotationSigma = 0.0;
    const vexo::PoseGraph g = vexo::makeSpherePoseGraph(o);
    for (auto const& e : g.edges) {
        // The graph has no noise, so the relative pose of the two vertices equals the measurement
        // and the error vanishes up to rounding.
        double r[6];
        vexo::RelativePoseError{e}(g.vertices[static_cast<size_t>(e.from)].pose,
                                   g.vertices[static_cast<size_t>(e.to)].pose, r);
        for (double v : r) EXPECT_NEAR(v, 0.0, 1e-12);
    }
    // b off a by a translation and a small rotation about z, against an
    // identity measurement with a full information matrix.
    vexo::PoseGraphEdge e;
    // Symmetric, with off-diagonal entries both within the translation part and between
    // translation and rotation. Each diagonal entry exceeds the sum of the others in its row, for
    // instance 4 > 1 + 0.5, so the matrix is positive definite.
    const double info[6][6] = {{4, 1, 0, 0, 0.5, 0}, {1, 3, 0, 0, 0, 0},   {0, 0, 2, 0, 0, 0},
                               {0, 0, 0, 5, 0, 0},   {0.5, 0, 0, 0, 6, 1}, {0, 0, 0, 0, 1, 7}};
    // Packs the upper triangle row by row; k runs on across the rows from 0 to 20.
    for (int i = 0, k = 0; i < 6; i++)
        for (int j = i; j < 6; j++, k++) e.information[k] = info[i][j];
    const double h = 0.01;
    const double a[7] = {0, 0, 0, 1, 0, 0, 0},
                 b[7] = {0.1, -0.2, 0.3, std::cos(h / 2), 0, 0, std::sin(h / 2)};
    double r[6];
    vexo::RelativePoseError{e}(a, b, r);
    // The error is the translation followed by twice the vector part of the relative quaternion,
    // here 2 sin(0.005), about 0.01 about z.
    const double err[6] = {0.1, -0.2, 0.3, 0, 0, 2 * std::sin(h / 2)};
    // The weighted square is about 0.3007: 0.04 - 0.04 + 0.12 + 0.18 from the translation and
    // 0.0007 from the rotation. Comparing sums of squares leaves open which square root of the
    // information matrix the residual uses, since each gives the same sum.
    double want = 0, got = 0;
    for (int i = 0; i < 6; i++) {
        got += r[i] * r[i];
        for (int j = 0; j < 6; j++) want += err[i] * info[i][j] * err[j];
    }
    EXPECT_NEAR(got, want, 1e-14 * want);

    // Dual numbers: the same values, and derivatives that match differences.
    using J = vexo::Jet<double, 14>;
    J ja[7], jb[7], jr[6];
    // Slots 0 to 6 follow the numbers of a and slots 7 to 13 those of b, the same numbering the
    // difference loop uses for k.
    for (int k = 0; k < 7; k++) ja[k] = J(a[k], k), jb[k] = J(b[k], 7 + k);
    vexo::RelativePoseError{e}(ja, jb, jr);
    for (int i = 0; i < 6; i++) EXPECT_EQ(jr[i].a, r[i]) << i;
    for (int k = 0; k < 14; k++) {
        double ap[7], am[7], bp[7], bm[7], rp[6], rm[6];
        for (int j = 0; j < 7; j++) ap[j] = am[j] = a[j], bp[j] = bm[j] = b[j];
        // For a central difference the truncation error is of the order of step squared, 1e-12,
        // and the rounding error about eps / step, 1e-10, both well inside the 1e-8 allowed.
        // Quaternion elements are moved one at a time, so the derivatives are those for seven free
        // numbers, not for a rotation.
        const double step = 1e-6;
        (k < 7 ? ap[k] : bp[k - 7]) += step;
        (k < 7 ? am[k] : bm[k - 7]) -= step;
        vexo::RelativePoseError{e}(ap, bp, rp);
        vexo::RelativePoseError{e}(am, bm, rm);
        for (int i = 0; i < 6; i++)
            EXPECT_NEAR(jr[i].v[k], (rp[i] - rm[i]) / (2 * step), 1e-8) << i << " " << k;
    }
    // The last diagonal entry turns negative. The expression below builds the functor without
    // calling it, so the matrix has to be rejected in the constructor.
    e.information[20] = -1.0;
    EXPECT_THROW(vexo::RelativePoseError{e}, std::invalid_argument);
}

}  // namespace

namespace {

// The standard problem of a small noisy sphere: solved, the first pose held,
// the same minimum through a sparse and a dense solver.
TEST(PoseGraphProblem, SolvesASphere) {
    vexo::SpherePoseGraphOptions o;
    o.rings = 5;
    o.posesPerRing = 8;
    double cost[2];
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        // Built anew for each pass, because the solve writes its result into the poses of g. The
        // problem refers to the pose arrays by address, so g must outlive it and its vertices must
        // not be moved meanwhile.
        vexo::PoseGraph g = vexo::makeSpherePoseGraph(o);
        double first[7];
        std::memcpy(first, g.vertices[0].pose, sizeof first);
        vexo::Problem problem;
        vexo::addPoseGraph(g, problem);
        EXPECT_EQ(problem.numParameterBlocks(), 40);
        EXPECT_EQ(problem.numResidualBlocks(), static_cast<int>(g.edges.size()));
        EXPECT_EQ(problem.numResiduals(), 6 * static_cast<int>(g.edges.size()));
        // No vertex is marked fixed here, so addPoseGraph holds the first. Otherwise the whole
        // graph could be shifted and turned without changing the cost, and the minimum would not
        // be unique.
        EXPECT_TRUE(problem.isParameterBlockConstant(g.vertices[0].pose));
        EXPECT_FALSE(problem.isParameterBlockConstant(g.vertices[1].pose));
        vexo::SolverOptions so;
        so.linearSolverType =
            pass == 0 ? vexo::LinearSolverType::SparseNormalCholesky : vexo::LinearSolverType::DenseQr;
        // Tight, so that both solvers stop close enough to the minimum for the relative comparison
        // to 1e-9 at the end.
        so.functionTolerance = 1e-12;
        vexo::SolverSummary s;
        vexo::solve(so, problem, &s);
        EXPECT_EQ(s.terminationType, vexo::TerminationType::Convergence) << s.message;
        EXPECT_LT(s.finalCost, 1e-2 * s.initialCost);
        cost[pass] = s.finalCost;
        for (int k = 0; k < 7; k++) EXPECT_TRUE(same_bits(g.vertices[0].pose[k], first[k]));
        // Steps must keep the quaternions on the unit sphere; plain addition of a step would let
        // their length wander.
        for (auto const& v : g.vertices) {
            const double* q = v.pose + 3;
            EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-14);
        }
        // Close to the sphere again: the drift of the start is gone.
        const double* last = g.vertices.back().pose;
        EXPECT_NEAR(std::sqrt(last[0] * last[0] + last[1] * last[1] + last[2] * last[2]), 50.0, 0.5);
    }
    EXPECT_NEAR(cost[0], cost[1], 1e-9 * cost[1]);
}

TEST(PoseGraphProblem, FixedVerticesAndBadGraphs) {
    vexo::SpherePoseGraphOptions o;
    o.rings = 2;
    o.posesPerRing = 4;
    vexo::PoseGraph g = vexo::makeSpherePoseGraph(o);
    g.vertices[3].fixed = true;
    // addPoseGraph takes the graph by reference and rescales the quaternion in place, so the check
    // below reads it from g itself.
    g.vertices[2].pose[3] = 2.0;  // not unit: normalised
    {
        vexo::Problem problem;
        vexo::addPoseGraph(g, problem);
        // A vertex marked fixed already pins the graph, so the first is left free.
        EXPECT_FALSE(problem.isParameterBlockConstant(g.vertices[0].pose));
        EXPECT_TRUE(problem.isParameterBlockConstant(g.vertices[3].pose));
        const double* q = g.vertices[2].pose + 3;
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 4e-16);
    }
    // Takes its own copy of the graph and hands it to a fresh problem, so one case cannot
    // influence the next.
    auto expect_rejected = [&](vexo::PoseGraph bad, std::string const& what) {
        SCOPED_TRACE(what);
        vexo::Problem problem;
        try {
            vexo::addPoseGraph(bad, problem);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_EQ(std::string(e.what()), "addPoseGraph: " + what);
        }
        // A rejected graph leaves the problem empty: all checks have to come before the first
        // block is added.
        EXPECT_EQ(problem.numParameterBlocks(), 0);
        EXPECT_EQ(problem.numResidualBlocks(), 0);
    };
    vexo::PoseGraph b = g;
    // The first edges join consecutive poses, edge k from k to k + 1, which is why the messages
    // name 2, 1 and 0 as the starting vertices.
    b.edges[2].to = 99;
    expect_rejected(b, "edge 2 (2 to 99) names a vertex the graph lacks");
    b = g;
    b.edges[1].to = b.edges[1].from;
    expect_rejected(b, "edge 1 (1 to 1) joins a vertex to itself");
    b = g;
    // Zero on the diagonal is the boundary case: the matrix is at best semidefinite, and that is
    // refused.
    b.edges[0].information[0] = 0.0;
    expect_rejected(b, "edge 0 (0 to 1) has an information matrix that is not positive definite");
    b = g;
    // With this change the edge from 4 to 5 also names an id no vertex has. The repeated id is
    // what gets reported, so vertices are checked before edges.
    b.vertices[5].id = 4;
    expect_rejected(b, "vertex 5 repeats the id 4");
    b = g;
    b.vertices[1].pose[0] = NAN;
    expect_rejected(b, "vertex 1 (id 1) has a pose that is not finite or a zero quaternion");
    b = g;
    // A quaternion of length zero cannot be normalised, so it is refused, whereas the length other
    // than 1 at the top of this test is corrected.
    for (int k = 3; k < 7; k++) b.vertices[6].pose[k] = 0.0;
    expect_rejected(b, "vertex 6 (id 6) has a pose that is not finite or a zero quaternion");
}

}  // namespace
