// BAL files, the BAL camera's derivatives, the standard problem and the
// synthetic generator.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <vexo/bal.h>
#include <vexo/nlls.h>

namespace {

using vexo::BalProblem;

// Tolerances below are multiples of this, about 2.2e-16, so 64 * kEps allows roughly 1.4e-14 of
// relative error.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Compares the bytes, so 0.0 and -0.0 differ and a NaN equals a NaN with the same payload, neither
// of which == would give.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Small enough to solve quickly in a test. Fields not set here keep the library's defaults, so a
// changed default changes every test built on this.
BalProblem small_problem(std::uint64_t seed = 3,
                         vexo::SyntheticBalLayout layout = vexo::SyntheticBalLayout::Ring) {
    vexo::SyntheticBalOptions o;
    o.numCameras = 8;
    o.numPoints = 60;
    o.maxViews = 5;
    o.seed = seed;
    o.layout = layout;
    return vexo::makeSyntheticBal(o);
}

// Camera i's centre, -R^T t.
std::array<double, 3> centre(BalProblem& p, int i) {
    // The nine camera values are the rotation vector in c[0..2], the translation in c[3..5], the
    // focal length in c[6] and the distortion in c[7..8].
    const double* c = p.camera(i);
    const vexo::FixedMatrix<double, 3, 3> R = vexo::SO3<double>::exp({{c[0], c[1], c[2]}}).matrix();
    std::array<double, 3> C{};
    // R.data is stored by rows, so data[k], data[3 + k] and data[6 + k] form column k of R, which
    // is row k of R^T. With no rotation and t = (0, 0, -10) the centre is (0, 0, 10).
    for (int k = 0; k < 3; ++k)
        C[static_cast<std::size_t>(k)] = -((R.data[k] * c[3] + R.data[3 + k] * c[4]) + R.data[6 + k] * c[5]);
    return C;
}

// Left squared: it is only compared with other squared distances, and the order is the same. b
// must point to three doubles.
double distance2(std::array<double, 3> const& a, const double* b) {
    double d = 0.0;
    for (std::size_t k = 0; k < 3; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
    return d;
}

std::string shipped_file() {
    std::string here = __FILE__;
    // Replaces the source file's name, so "tests/test_bal.cpp" becomes
    // "tests/../examples/data/ring16.bal". If the compiler was given a relative path, the result
    // depends on the working directory.
    return here.substr(0, here.rfind('/')) + "/../examples/data/ring16.bal";
}

TEST(Bal, WriteThenReadGivesTheSameBits) {
    const BalProblem p = small_problem();
    std::stringstream s;
    vexo::writeBal(s, p);
    const BalProblem q = vexo::readBal(s);
    // The sizes are asserted, not just expected, because the loops below index q with p's sizes.
    ASSERT_EQ(q.numCameras(), p.numCameras());
    ASSERT_EQ(q.numPoints(), p.numPoints());
    ASSERT_EQ(q.observations.size(), p.observations.size());
    // Exact equality holds only if the writer prints enough digits, 17 significant ones in the
    // worst case for a double, and the reader rounds correctly.
    for (std::size_t k = 0; k < p.cameras.size(); ++k)
        EXPECT_TRUE(same_bits(q.cameras[k], p.cameras[k])) << k;
    for (std::size_t k = 0; k < p.points.size(); ++k) EXPECT_TRUE(same_bits(q.points[k], p.points[k])) << k;
    for (std::size_t k = 0; k < p.observations.size(); ++k) {
        EXPECT_EQ(q.observations[k].camera, p.observations[k].camera);
        EXPECT_EQ(q.observations[k].point, p.observations[k].point);
        EXPECT_TRUE(same_bits(q.observations[k].x, p.observations[k].x));
        EXPECT_TRUE(same_bits(q.observations[k].y, p.observations[k].y));
    }
}

TEST(Bal, ReadsAnyLayoutOfTheParameters) {
    // Numbers several to a line, CRLF line ends, blank lines.
    std::istringstream in("1 1 1\r\n0 0 1.5 -2\r\n\r\n0 0 0  1 2 3\n500 0 0\n+4 5 -6e0\n");
    // After the header come one observation (camera 0, point 0, x 1.5, y -2), nine camera values
    // spread over two lines, then the point. The 2 is thus cameras[4] and the 500 is cameras[6].
    // The "+4" matters because std::from_chars does not take a leading plus.
    const BalProblem p = vexo::readBal(in);
    ASSERT_EQ(p.numCameras(), 1);
    ASSERT_EQ(p.numPoints(), 1);
    EXPECT_EQ(p.cameras[4], 2.0);
    EXPECT_EQ(p.cameras[6], 500.0);
    EXPECT_EQ(p.points[0], 4.0);
    EXPECT_EQ(p.points[2], -6.0);
    EXPECT_EQ(p.observations[0].y, -2.0);
}

TEST(Bal, MalformedInputNamesTheLine) {
    const std::string params = "0 0 0 0 0 0 1 0 0\n1 2 3\n";
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    } const cases[] = {
        {"empty", "", "bal line 1: expected the header \"<cameras> <points> <observations>\""},
        {"short header", "1 1\n", "bal line 1: expected the header"},
        {"negative count", "-1 1 1\n",
         "bal line 1: expected a count of cameras from 0 to 2147483647, not \"-1\""},
        {"huge count", "1 99999999 1\n0 0 1 1\n", "bal line 1: expected counts the file can hold"},
        {"camera index", "1 1 1\n1 0 1 1\n" + params, "bal line 2: expected a camera index below 1, not 1"},
        {"point index", "1 1 1\n0 3 1 1\n" + params, "bal line 2: expected a point index below 1, not 3"},
        {"short observation", "1 1 1\n0 0 1\n" + params, "bal line 2: expected an observation"},
        {"nan", "1 1 1\n0 0 nan 1\n" + params, "bal line 2: expected a finite number for x, not \"nan\""},
        {"missing number", "1 1 1\n0 0 1 1\n0 0 0 0 0 0 1 0 0\n1 2\n",
         "bal line 5: expected a number for point 0 z"},
        {"bad parameter", "1 1 1\n0 0 1 1\n0 0 0 0 0 0 x 0 0\n1 2 3\n",
         "bal line 3: expected a finite number for camera 0 f, not \"x\""},
        {"extra number", "1 1 1\n0 0 1 1\n" + params + "7\n",
         "bal line 5: expected the end of the file, not \"7\""},
        {"extra on a line", "1 1 1\n0 0 1 1\n0 0 0 0 0 0 1 0 0\n1 2 3 4\n",
         "bal line 4: expected the end of the file after point 0 z"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.text);
        try {
            vexo::readBal(in);
            // Reached only when readBal accepts the bad text. An exception of another type is not
            // caught below and fails the test too.
            ADD_FAILURE() << "no error";
        } catch (std::runtime_error const& e) {
            // rfind with position 0 can match only at the start, so this is a "starts with" test.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // A file that cannot be opened raises the same exception type as malformed text.
    EXPECT_THROW(vexo::readBal(std::string("/nonexistent/x.bal")), std::runtime_error);
}

TEST(Bal, AnalyticJacobianMatchesAutomaticDerivatives) {
    vexo::BalReprojectionError analytic(12.5, -7.25);
    // The sizes are 2 residuals, 9 camera values and 3 point values. Both cost functions get the
    // same observation, so residuals and derivatives must agree entry by entry.
    vexo::AutoDiffCostFunction<vexo::BalReprojectionFunctor, 2, 9, 3> automatic({12.5, -7.25});
    // The rotations cover the ranges where the formulas behave differently. The small one has an
    // angle near 3.7e-9, whose square of about 1.4e-17 is lost when added to 1; the last has an
    // angle near 3.1, just under pi.
    struct Case {
        const char* what;
        double c[9];
        double X[3];
    } const cases[] = {
        {"identity rotation", {0, 0, 0, 0.1, -0.2, -10, 500, -0.05, 0.01}, {0.5, -0.3, 1}},
        {"small rotation", {1e-9, -2e-9, 3e-9, 0.1, 0.2, -8, 450, 0.1, -0.02}, {-1, 2, 0.5}},
        {"large rotation", {1.2, -0.7, 2.1, -0.3, 0.4, -9, 800, -0.2, 0.05}, {0.3, 0.1, -2}},
        {"near pi", {0, 3.1, 0.02, 1, 0, -5, 300, 0, 0}, {0.2, 0.4, 0.1}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        double const* params[2] = {c.c, c.X};
        // Ja and Jb hold 2 x 9 camera derivatives, Pa and Pb hold 2 x 3 point derivatives.
        double ra[2], rb[2], Ja[18], Jb[18], Pa[6], Pb[6];
        double* ja[2] = {Ja, Pa};
        double* jb[2] = {Jb, Pb};
        ASSERT_TRUE(analytic.evaluate(params, ra, ja));
        ASSERT_TRUE(automatic.evaluate(params, rb, jb));
        // The fixed 1e-12 covers residuals near zero, where subtracting the observation cancels
        // digits and a purely relative bound would be too tight.
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(ra[k], rb[k], 16 * kEps * std::fabs(rb[k]) + 1e-12);
        // Adding 1.0 keeps the bound above zero for entries that are exactly or nearly zero.
        for (int k = 0; k < 18; ++k)
            EXPECT_NEAR(Ja[k], Jb[k], 64 * kEps * (std::fabs(Jb[k]) + 1.0)) << "camera entry " << k;
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(Pa[k], Pb[k], 64 * kEps * (std::fabs(Pb[k]) + 1.0)) << "point entry " << k;
        EXPECT_TRUE(vexo::checkGradients(analytic, {c.c, c.X}, {}, 1e-6).ok);
    }
    // P_z = 0: outside the domain.
    const double c0[9] = {0, 0, 0, 0, 0, 0, 500, 0, 0}, X0[3] = {1, 1, 0};
    double const* params[2] = {c0, X0};
    double r[2];
    // With no rotation or translation the point stays at (1, 1, 0), and the projection would
    // divide by that zero depth. evaluate must report this by returning false; the null asks for
    // no derivatives.
    EXPECT_FALSE(analytic.evaluate(params, r, nullptr));
}

TEST(Bal, StandardProblemHasTheBlocksAndOptions) {
    BalProblem p = small_problem();
    {
        vexo::Problem problem;
        // The blocks are p's own arrays, which is why p.camera(0) can be used below to look one
        // up. p must outlive the problem and its arrays must not be reallocated meanwhile.
        vexo::addBalProblem(p, problem);
        EXPECT_EQ(problem.numParameterBlocks(), p.numCameras() + p.numPoints());
        EXPECT_EQ(problem.numResidualBlocks(), static_cast<int>(p.observations.size()));
        EXPECT_EQ(problem.parameterBlockTangentSize(p.camera(0)), 9);
        double cost = 0.0;
        ASSERT_TRUE(problem.evaluate(&cost));
        const double rms = vexo::balRmsReprojectionError(p);
        // The cost is half the sum of |e|^2, and the RMS divides that sum by the number of
        // observations, not of coordinates. An RMS of 2 over 100 observations means a cost of 200.
        EXPECT_NEAR(cost, 0.5 * rms * rms * static_cast<double>(p.observations.size()), 1e-9 * cost);
    }
    {
        vexo::Problem problem;
        vexo::BalProblemOptions o;
        o.constantIntrinsics = true;
        o.huberScale = 1.0;
        vexo::addBalProblem(p, problem, o);
        // Holding the focal length and the two distortion values fixed leaves 9 - 3 = 6 free
        // directions: rotation and translation.
        EXPECT_EQ(problem.parameterBlockTangentSize(p.camera(0)), 6);
        double robust = 0.0, plain = 0.0;
        ASSERT_TRUE(problem.evaluate(&robust));
        vexo::Problem other;
        vexo::addBalProblem(p, other);
        ASSERT_TRUE(other.evaluate(&plain));
        // Huber equals the squared loss up to the scale and grows linearly beyond it: an error of
        // length 3 at scale 1 costs 2.5 instead of 4.5. The strict comparison needs at least one
        // error longer than 1 pixel.
        EXPECT_LT(robust, plain);
    }
    BalProblem bad = p;
    // One past the last valid point index.
    bad.observations[3].point = bad.numPoints();
    vexo::Problem problem;
    EXPECT_THROW(vexo::addBalProblem(bad, problem), std::invalid_argument);
    // The bad index must be found before anything is added, so a failed call leaves the problem
    // empty.
    EXPECT_EQ(problem.numParameterBlocks(), 0);
    vexo::BalProblemOptions negative;
    negative.huberScale = -1.0;
    EXPECT_THROW(vexo::addBalProblem(p, problem, negative), std::invalid_argument);
    // The RMS function reports a bad index as NaN, where addBalProblem throws.
    EXPECT_TRUE(std::isnan(vexo::balRmsReprojectionError(bad)));
}

TEST(Bal, SolvingTheSyntheticProblemReachesTheNoise) {
    for (auto layout : {vexo::SyntheticBalLayout::Ring, vexo::SyntheticBalLayout::Survey})
        for (bool constantIntrinsics : {false, true}) {
            SCOPED_TRACE(layout == vexo::SyntheticBalLayout::Ring ? "ring" : "survey");
            SCOPED_TRACE(constantIntrinsics ? "constant intrinsics" : "all parameters");
            // Built anew for each combination, since solve writes its result into p and the next
            // run would otherwise start from a solved problem.
            BalProblem p = small_problem(5, layout);
            const double before = vexo::balRmsReprojectionError(p);
            vexo::Problem problem;
            vexo::BalProblemOptions o;
            o.constantIntrinsics = constantIntrinsics;
            vexo::addBalProblem(p, problem, o);
            vexo::SolverOptions options;
            options.maxNumIterations = 100;
            vexo::SolverSummary summary;
            vexo::solve(options, problem, &summary);
            EXPECT_EQ(summary.terminationType, vexo::TerminationType::Convergence) << summary.briefReport();
            const double after = vexo::balRmsReprojectionError(p);
            // Makes sure the start is clearly worse than the noise level, so that the bounds after
            // solving prove real progress.
            EXPECT_GT(before, 1.5);
            // The noise is 0.5 per coordinate: |e| about 0.7, less the fitted part.
            EXPECT_LT(after, 0.7);
            // A fit far below the noise would mean the observations carry less noise than asked
            // for.
            EXPECT_GT(after, 0.3);
        }
}

TEST(Bal, GeneratorHasTheVisibilityAsked) {
    for (auto layout : {vexo::SyntheticBalLayout::Ring, vexo::SyntheticBalLayout::Survey}) {
        const bool ring = layout == vexo::SyntheticBalLayout::Ring;
        SCOPED_TRACE(ring ? "ring" : "survey");
        vexo::SyntheticBalOptions o;
        o.numCameras = 12;
        o.numPoints = 400;
        o.minViews = 3;
        o.maxViews = 7;
        o.layout = layout;
        const BalProblem p = vexo::makeSyntheticBal(o);
        EXPECT_EQ(p.numCameras(), 12);
        EXPECT_EQ(p.numPoints(), 400);
        std::vector<std::vector<int> > views(400);
        // Keeps each point's cameras in the order of the observations, which the neighbour checks
        // below rely on.
        for (auto const& ob : p.observations) views[static_cast<std::size_t>(ob.point)].push_back(ob.camera);
        std::set<std::size_t> counts;
        for (auto const& v : views) {
            ASSERT_GE(v.size(), 3u);
            ASSERT_LE(v.size(), 7u);
            counts.insert(v.size());
            for (std::size_t k = 1; k < v.size(); ++k) {
                // On the ring a point is seen by a run of consecutive cameras that may wrap, such
                // as 10, 11, 0, 1. In the survey the indices strictly increase, which also rules
                // out duplicates.
                if (ring)
                    EXPECT_EQ(v[k], (v[k - 1] + 1) % 12);
                else
                    EXPECT_LT(v[k - 1], v[k]);
            }
        }
        // Each view count from 3 to 7 must occur at least once among the 400 points.
        EXPECT_EQ(counts.size(), 5u);
        // Every point in front of the cameras that see it.
        EXPECT_TRUE(std::isfinite(vexo::balRmsReprojectionError(p)));
        // Equal options must give equal bits, while another seed must move the first point.
        const BalProblem again = vexo::makeSyntheticBal(o);
        for (std::size_t k = 0; k < p.points.size(); ++k)
            ASSERT_TRUE(same_bits(p.points[k], again.points[k]));
        o.seed = 2;
        EXPECT_FALSE(same_bits(vexo::makeSyntheticBal(o).points[0], p.points[0]));
    }

    vexo::SyntheticBalOptions o;
    o.numCameras = 12;
    struct Bad {
        const char* what;
        // A plain function pointer suffices because the lambdas capture nothing. Each one spoils a
        // single field of otherwise valid options; 13 views is just one more than the 12 cameras.
        void (*set)(vexo::SyntheticBalOptions&);
    } const bad[] = {
        {"one camera", [](vexo::SyntheticBalOptions& b) { b.numCameras = 1; }},
        {"no points", [](vexo::SyntheticBalOptions& b) { b.numPoints = 0; }},
        {"one view", [](vexo::SyntheticBalOptions& b) { b.minViews = 1; }},
        {"more views than cameras", [](vexo::SyntheticBalOptions& b) { b.maxViews = 13; }},
        {"negative noise", [](vexo::SyntheticBalOptions& b) { b.pixelSigma = -1; }},
        {"nan noise", [](vexo::SyntheticBalOptions& b) { b.pointSigma = std::nan(""); }},
        {"no such layout",
         [](vexo::SyntheticBalOptions& b) { b.layout = static_cast<vexo::SyntheticBalLayout>(7); }},
    };
    for (Bad const& b : bad) {
        SCOPED_TRACE(b.what);
        vexo::SyntheticBalOptions c = o;
        b.set(c);
        EXPECT_THROW(vexo::makeSyntheticBal(c), std::invalid_argument);
    }
}

TEST(Bal, SurveyPointsAreSeenByTheNearestCamerasAcrossRows) {
    // Without the start's noise the cameras and points are the truth.
    vexo::SyntheticBalOptions o;
    o.numCameras = 100;
    o.numPoints = 3000;
    o.pixelSigma = o.rotationSigma = o.translationSigma = o.pointSigma = 0.0;
    o.layout = vexo::SyntheticBalLayout::Survey;
    BalProblem p = vexo::makeSyntheticBal(o);
    // Exactly zero, with no tolerance: the generator's observations have to match the projection
    // used by the RMS bit for bit.
    EXPECT_EQ(vexo::balRmsReprojectionError(p), 0.0);
    std::vector<std::array<double, 3> > centres;
    for (int i = 0; i < p.numCameras(); ++i) centres.push_back(centre(p, i));
    std::vector<std::vector<int> > views(static_cast<std::size_t>(p.numPoints()));
    for (auto const& ob : p.observations) {
        views[static_cast<std::size_t>(ob.point)].push_back(ob.camera);
        // In front: the camera looks down its -z axis.
        const double* c = p.camera(ob.camera);
        const vexo::FixedMatrix<double, 3, 3> R = vexo::SO3<double>::exp({{c[0], c[1], c[2]}}).matrix();
        const double* X = p.point(ob.point);
        // The third row of R times X plus t_z is the point's z in the camera's frame, so a visible
        // point has a negative value.
        ASSERT_LT(((R.data[6] * X[0] + R.data[7] * X[1]) + R.data[8] * X[2]) + c[5], 0.0) << ob.point;
    }
    int farthestPair = 0;
    for (std::size_t j = 0; j < views.size(); ++j) {
        const double* X = p.point(static_cast<int>(j));
        // The large start value lets the comparison hold for a point that every camera sees.
        double seenFarthest = 0.0, unseenNearest = 1e300;
        for (int i = 0; i < p.numCameras(); ++i) {
            const double d = distance2(centres[static_cast<std::size_t>(i)], X);
            const auto& v = views[j];
            if (std::find(v.begin(), v.end(), i) != v.end())
                seenFarthest = std::max(seenFarthest, d);
            else
                unseenNearest = std::min(unseenNearest, d);
        }
        // No unseen camera may be nearer than a seen one. The slack absorbs rounding in the
        // recomputed centres, which matters when two cameras are almost equally far away.
        ASSERT_LE(seenFarthest, unseenNearest * (1 + 64 * kEps)) << "point " << j;
        // Last minus first is the spread of camera indices, given the ascending order that the
        // survey layout keeps.
        farthestPair = std::max(farthestPair, views[j].back() - views[j].front());
    }
    // 10 rows of 10: a point's cameras reach into the next rows, not only
    // along the path.
    EXPECT_GE(farthestPair, 15);
}

TEST(Bal, ShippedFileReads) {
    // The counts below are tied to the shipped data, so replacing that file means updating them.
    const BalProblem p = vexo::readBal(shipped_file());
    EXPECT_EQ(p.numCameras(), 16);
    EXPECT_EQ(p.numPoints(), 300);
    EXPECT_TRUE(std::isfinite(vexo::balRmsReprojectionError(p)));
}

}  // namespace
