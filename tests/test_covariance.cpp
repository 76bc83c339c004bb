// Covariance of chosen blocks against the dense inverse of JᵀJ.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vexo/bal.h>
#include <vexo/covariance.h>

namespace {

// Checks vexo::covariance on a small synthetic bundle adjustment problem, built from the same
// seeded options in both tests. With enough blocks held constant, the result of each algorithm is
// compared with an inverse worked out densely from the Jacobian that Problem::evaluate fills. With
// nothing held, the default options must throw, while the pseudo-inverse must return finite,
// symmetric values. Parameter blocks are named by their address inside the BalProblem.
vexo::BalProblem small_problem() {
    vexo::SyntheticBalOptions o;
    o.numCameras = 4;
    o.numPoints = 25;
    o.maxViews = 4;
    o.seed = 7;
    return vexo::makeSyntheticBal(o);
}

// (JᵀJ)⁻¹ over the variable columns, by Gauss-Jordan on the dense matrix,
// scattered back to all columns (zeros for the constant ones).
vexo::Matrix dense_inverse(vexo::Problem const& p, std::vector<int> const& variable) {
    double cost;
    vexo::SparseMatrix J(0, 0, 1);
    // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value.
    EXPECT_TRUE(p.evaluate(&cost, nullptr, nullptr, &J));
    int const nv = static_cast<int>(variable.size());
    vexo::Matrix G = vexo::Matrix::zeros(nv, nv);
    vexo::Matrix Jd = vexo::Matrix::zeros(J.m, J.n);
    // J is stored by compressed columns: column j occupies col_start[j] up to, but not including,
    // col_start[j + 1], and entries that are not stored stay zero in Jd.
    for (int j = 0; j < J.n; ++j)
        for (int k = J.col_start[j]; k < J.col_start[j + 1]; ++k) Jd(J.row_index[k], j) = J.values[k];
    for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) {
            double s = 0.0;
            for (int i = 0; i < J.m; ++i)
                s += Jd(i, variable[static_cast<std::size_t>(a)]) *
                     Jd(i, variable[static_cast<std::size_t>(b)]);
            G(a, b) = s;
        }
    vexo::Matrix Gi = G.inverse();
    vexo::Matrix full = vexo::Matrix::zeros(J.n, J.n);
    // Index a of the reduced inverse belongs to column variable[a]. In the test below variable[0]
    // is 6, so Gi(0, 0) lands at full(6, 6).
    for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b)
            full(variable[static_cast<std::size_t>(a)], variable[static_cast<std::size_t>(b)]) = Gi(a, b);
    return full;
}

TEST(Covariance, ChosenBlocksEqualTheDenseInverseWithAGaugeHeld) {
    vexo::BalProblem bal = small_problem();
    vexo::Problem p;
    vexo::BalProblemOptions b;
    b.constantIntrinsics = true;
    vexo::addBalProblem(bal, p, b);
    // The gauge: camera 0's pose and one point.
    p.setParameterBlockConstant(bal.camera(0));
    // The free gauge is a similarity of 7 degrees: the pose takes away rotation and translation,
    // and the point takes away the scale that is left.
    p.setParameterBlockConstant(bal.point(0));
    // Columns: 6 per camera, 3 per point.
    std::vector<int> variable;
    // With 4 cameras and 25 points there are 99 columns. Starting at 6 skips camera 0, and 24 to
    // 26 are point 0, which leaves 90.
    for (int c = 6; c < 6 * bal.numCameras() + 3 * bal.numPoints(); ++c)
        if (c < 6 * bal.numCameras() || c >= 6 * bal.numCameras() + 3) variable.push_back(c);
    vexo::Matrix const ref = dense_inverse(p, variable);
    // Camera 2, point 5, camera 0 (constant), point 1: offsets in the columns.
    std::vector<double const*> blocks = {bal.camera(2), bal.point(5), bal.camera(0), bal.point(1)};
    std::vector<int> at = {12, 6 * 4 + 15, 0, 6 * 4 + 3};
    std::vector<int> size = {6, 3, 6, 3};
    for (auto algorithm :
         {vexo::CovarianceAlgorithm::SparseCholesky, vexo::CovarianceAlgorithm::DensePseudoInverse}) {
        SCOPED_TRACE(algorithm == vexo::CovarianceAlgorithm::SparseCholesky ? "sparse" : "dense");
        vexo::CovarianceOptions o;
        o.algorithm = algorithm;
        vexo::Matrix const C = vexo::covariance(p, blocks, o);
        ASSERT_EQ(C.m, 18);
        int ra = 0;
        double worst = 0.0, scale = 0.0;
        // The step adds size[a] before ++a, so ra runs through 0, 6, 9, 15. The other order would
        // add the next block's size and read past the end.
        for (std::size_t a = 0; a < blocks.size(); ra += size[a], ++a) {
            int rb = 0;
            for (std::size_t c = 0; c < blocks.size(); rb += size[c], ++c)
                for (int i = 0; i < size[a]; ++i)
                    for (int j = 0; j < size[c]; ++j) {
                        double const want = ref(at[a] + i, at[c] + j);
                        worst = std::max(worst, std::fabs(C(ra + i, rb + j) - want));
                        scale = std::max(scale, std::fabs(want));
                    }
        }
        EXPECT_LE(worst, 1e-7 * scale) << "scale " << scale;
        EXPECT_EQ(C(6 + 3, 6 + 3), 0.0);  // the constant camera
    }
}

TEST(Covariance, FreeGaugeIsRefusedNamingTheDeficiency) {
    vexo::BalProblem bal = small_problem();
    vexo::Problem p;
    vexo::addBalProblem(bal, p);
    try {
        vexo::covariance(p, {bal.camera(1)});
        ADD_FAILURE() << "no error";
    } catch (std::runtime_error const& e) {
        std::string const m = e.what();
        // rfind with position 0 matches only at the start, so this tests a prefix and leaves the
        // rank itself open.
        EXPECT_EQ(m.rfind("covariance: JᵀJ is rank-deficient: rank ", 0), 0u) << m;
        EXPECT_NE(m.find("(7 free directions)"), std::string::npos) << m;
    }
    // The pseudo-inverse is asked for: symmetric, finite.
    vexo::CovarianceOptions o;
    o.algorithm = vexo::CovarianceAlgorithm::DensePseudoInverse;
    o.minReciprocalConditionNumber = 1e-12;
    vexo::Matrix const C = vexo::covariance(p, {bal.camera(1), bal.point(2)}, o);
    for (int i = 0; i < C.m; ++i)
        for (int j = 0; j < C.n; ++j) {
            ASSERT_TRUE(std::isfinite(C(i, j)));
            EXPECT_NEAR(C(i, j), C(j, i), 1e-9 * (std::fabs(C(i, j)) + 1e-12));
        }
    // An address that was never added to the problem must be refused, whatever values it holds.
    double other[3] = {0, 0, 0};
    EXPECT_THROW(vexo::covariance(p, {other}), std::invalid_argument);
    o.minReciprocalConditionNumber = 0.0;
    EXPECT_THROW(vexo::covariance(p, {bal.point(0)}, o), std::invalid_argument);
}

}  // namespace
