// The BAL reprojection error with analytic derivatives, and the standard
// bundle-adjustment problem built from a BAL file.
#include <vexo/bal.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace vexo {

// Computes the reprojection residual of one observation with analytic Jacobians, fills a Problem
// with one such residual per observation, and measures the RMS error of a BalProblem. A camera is
// nine numbers: rotation vector, translation, focal length and two radial distortion factors. The
// evaluation runs forward from camera and point to the residual, then reuses its intermediate
// values for the derivatives. The Problem's blocks are pointers into the BalProblem's arrays, so
// those must stay alive and unresized while the Problem is in use.
bool BalReprojectionError::evaluate(double const* const* parameters, double* residuals,
                                    double** jacobians) const {
    double const* c = parameters[0];
    double const* X = parameters[1];
    FixedVector<double, 3> const w{{c[0], c[1], c[2]}};
    FixedMatrix<double, 3, 3> const R = SO3<double>::exp(w).matrix();
    double RX[3], P[3];
    for (int i = 0; i < 3; ++i) {
        RX[i] = (R.data[3 * i] * X[0] + R.data[3 * i + 1] * X[1]) + R.data[3 * i + 2] * X[2];
        P[i] = RX[i] + c[3 + i];
    }
    // A point at depth zero has no projection, so this fails before the divisions. Overflow or NaN
    // in the residuals is caught by the isfinite test below.
    if (P[2] == 0.0) return false;
    double const iz = 1.0 / P[2];
    double const px = -P[0] / P[2], py = -P[1] / P[2];
    double const n2 = px * px + py * py;
    double const r = 1.0 + n2 * (c[7] + c[8] * n2);
    double const f = c[6];
    residuals[0] = f * r * px - x_;
    residuals[1] = f * r * py - y_;
    bool ok = std::isfinite(residuals[0]) && std::isfinite(residuals[1]);
    if (!jacobians || (!jacobians[0] && !jacobians[1])) return ok;

    // d predicted / d p = f (r I + p (dr/dp)ᵀ), dr/dp = 2 (k1 + 2 k2 |p|²) p.
    double const s = 2.0 * (c[7] + 2.0 * c[8] * n2);
    double const A00 = f * (r + s * px * px), A01 = f * (s * px * py);
    double const A10 = f * (s * py * px), A11 = f * (r + s * py * py);
    // d p / d P = [[-1/z, 0, x/z²], [0, -1/z, y/z²]] = [[-iz, 0, -px iz], [0, -iz, -py iz]].
    double D[2][3];
    D[0][0] = -A00 * iz;
    D[0][1] = -A01 * iz;
    D[0][2] = -(A00 * px + A01 * py) * iz;
    D[1][0] = -A10 * iz;
    D[1][1] = -A11 * iz;
    D[1][2] = -(A10 * px + A11 * py) * iz;
    if (double* J = jacobians[0]) {
        // d P / d w = -hat(R X) J_l(w).
        FixedMatrix<double, 3, 3> const Jl = detail::so3_left_jacobian(w);
        // H is -hat(R X), built from RX and not P because the translation does not turn with w.
        double const H[3][3] = {{0.0, RX[2], -RX[1]}, {-RX[2], 0.0, RX[0]}, {RX[1], -RX[0], 0.0}};
        double dPdw[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                dPdw[i][j] = (H[i][0] * Jl.data[j] + H[i][1] * Jl.data[3 + j]) + H[i][2] * Jl.data[6 + j];
        for (int k = 0; k < 2; ++k) {
            double* Jk = J + 9 * k;
            for (int j = 0; j < 3; ++j) {
                Jk[j] = (D[k][0] * dPdw[0][j] + D[k][1] * dPdw[1][j]) + D[k][2] * dPdw[2][j];
                // dP/dt is the identity, so the translation columns are D itself.
                Jk[3 + j] = D[k][j];
            }
            double const pk = k == 0 ? px : py;
            Jk[6] = r * pk;
            Jk[7] = f * n2 * pk;
            Jk[8] = f * n2 * n2 * pk;
        }
        // A non-finite derivative fails the evaluation even when both residuals are finite.
        for (int i = 0; i < 18; ++i) ok = ok && std::isfinite(J[i]);
    }
    if (double* J = jacobians[1]) {
        // dP/dX is R, so this 2 x 3 block, stored by rows, is D R.
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 3; ++j)
                J[3 * k + j] = (D[k][0] * R.data[j] + D[k][1] * R.data[3 + j]) + D[k][2] * R.data[6 + j];
        for (int i = 0; i < 6; ++i) ok = ok && std::isfinite(J[i]);
    }
    return ok;
}

void addBalProblem(BalProblem& bal, Problem& problem, BalProblemOptions const& options) {
    // The negated comparison also rejects NaN, which a plain huberScale < 0 would let through.
    if (!(options.huberScale >= 0.0) || !std::isfinite(options.huberScale))
        throw std::invalid_argument("addBalProblem: huberScale must be >= 0 and finite, not " +
                                    std::to_string(options.huberScale));
    const int nc = bal.numCameras(), np = bal.numPoints();
    // Every index is checked before the first block is added, so a bad observation throws with the
    // problem still untouched.
    for (std::size_t i = 0; i < bal.observations.size(); ++i) {
        BalObservation const& o = bal.observations[i];
        if (o.camera < 0 || o.camera >= nc || o.point < 0 || o.point >= np)
            throw std::invalid_argument("addBalProblem: observation " + std::to_string(i) + " names camera " +
                                        std::to_string(o.camera) + " and point " + std::to_string(o.point) +
                                        " of " + std::to_string(nc) + " cameras and " + std::to_string(np) +
                                        " points");
    }
    // One manifold object serves all cameras; left null, all nine camera parameters are free.
    std::shared_ptr<Manifold const> intrinsics;
    if (options.constantIntrinsics)
        intrinsics = std::make_shared<SubsetManifold>(9, std::vector<int>{6, 7, 8});
    std::shared_ptr<LossFunction const> loss;
    // A scale of 0 leaves the loss null, which means plain squared residuals.
    if (options.huberScale > 0.0) loss = std::make_shared<HuberLoss>(options.huberScale);
    for (int i = 0; i < nc; ++i) problem.addParameterBlock(bal.camera(i), 9, intrinsics);
    for (int j = 0; j < np; ++j) problem.addParameterBlock(bal.point(j), 3);
    for (BalObservation const& o : bal.observations)
        problem.addResidualBlock(std::make_shared<BalReprojectionError>(o.x, o.y), loss, bal.camera(o.camera),
                                 bal.point(o.point));
}

double balRmsReprojectionError(BalProblem const& bal) {
    if (bal.observations.empty()) return 0.0;
    const int nc = bal.numCameras(), np = bal.numPoints();
    double sum = 0.0;
    for (BalObservation const& o : bal.observations) {
        if (o.camera < 0 || o.camera >= nc || o.point < 0 || o.point >= np)
            return std::numeric_limits<double>::quiet_NaN();
        double pr[2];
        if (!balProject(bal.cameras.data() + 9 * static_cast<std::size_t>(o.camera),
                        bal.points.data() + 3 * static_cast<std::size_t>(o.point), pr))
            return std::numeric_limits<double>::quiet_NaN();
        const double dx = pr[0] - o.x, dy = pr[1] - o.y;
        sum += dx * dx + dy * dy;
    }
    // The mean is over observations, not over x and y separately: a single observation off by (3,
    // 4) gives 5.
    return std::sqrt(sum / static_cast<double>(bal.observations.size()));
}

}  // namespace vexo
