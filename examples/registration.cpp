// Rigid registration on SE(3): a closed-form start by Kabsch's method (svd
// of the cross-covariance), then the pose refined as a parameter block on
// the SE(3) manifold, first point to point with each point weighted by its
// accuracy and a Huber loss against wrong matches, then point to plane
// against the faces of a box; finally the transform applied to new points.
// The residuals are written once over their scalar: the solver
// differentiates them and updates the pose on the manifold.
// The recipe (registration) and which solver when: docs/recipes.md.
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <vexo/vexo.h>
#include <vexo/cost.h>
#include <vexo/loss.h>
#include <vexo/manifold.h>
#include <vexo/nlls.h>
#include <vexo/problem.h>

using namespace vexo;

struct Scan {
    std::vector<Vec3<double>> src, dst;
    std::vector<double> weight;  // 1 / standard deviation of the point
};

// R(q) p + t for the pose x = (t, q) (SE3Manifold's layout), over any scalar.
template <class T>
void transform(T const* x, double const* p, T* out) {
    const T w = x[3], ux = x[4], uy = x[5], uz = x[6];
    const T cx = uy * p[2] - uz * p[1], cy = uz * p[0] - ux * p[2], cz = ux * p[1] - uy * p[0];
    out[0] = p[0] + 2.0 * (w * cx + (uy * cz - uz * cy)) + x[0];
    out[1] = p[1] + 2.0 * (w * cy + (uz * cx - ux * cz)) + x[1];
    out[2] = p[2] + 2.0 * (w * cz + (ux * cy - uy * cx)) + x[2];
}

// w (R p + t - q): the weighted distance of a transformed point from its match.
struct PointToPoint {
    double p[3], q[3], w;
    template <class T>
    bool operator()(T const* x, T* r) const {
        T y[3];
        transform(x, p, y);
        for (int k = 0; k < 3; k++) r[k] = w * (y[k] - q[k]);
        return true;
    }
};

// n . (R p + t - q): the distance from the plane through q with normal n.
struct PointToPlane {
    double p[3], q[3], n[3];
    template <class T>
    bool operator()(T const* x, T* r) const {
        T y[3];
        transform(x, p, y);
        r[0] = n[0] * (y[0] - q[0]) + n[1] * (y[1] - q[1]) + n[2] * (y[2] - q[2]);
        return true;
    }
};

// Rotation that maps the centred src onto the centred dst in the least-squares
// sense, all points alike: H = sum (p - pbar)(q - qbar)^T = U S V^T,
// R = V diag(1, 1, det(V U^T)) U^T.
void kabsch(Scan const& s, Mat3x3& R, Vec3<double>& t) {
    Vec3<double> pbar, qbar;
    for (size_t i = 0; i < s.src.size(); i++) {
        pbar += s.src[i];
        qbar += s.dst[i];
    }
    pbar *= 1.0 / double(s.src.size());
    qbar *= 1.0 / double(s.src.size());
    Matrix H = Matrix::zeros(3, 3);
    for (size_t i = 0; i < s.src.size(); i++) {
        Vec3<double> p = s.src[i] - pbar, q = s.dst[i] - qbar;
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) H(a, b) += p[a] * q[b];
    }
    Matrix U, S, V;
    H.svd(U, S, V);
    Matrix D = Matrix::eye(3);
    D(2, 2) = (V * U.transpose()).det() < 0 ? -1 : 1;
    Matrix Rm = V * D * U.transpose();
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) R(a, b) = Rm(a, b);
    t = qbar - R * pbar;
}

// Angle of R_a^T R_b and distance of the translations.
void report(char const* what, Mat3x3 const& R, Vec3<double> const& t, Mat3x3 const& Rtrue,
            Vec3<double> const& ttrue) {
    double angle = so3Log(Rtrue.transpose() * R).len();
    std::printf("%-20s r = %-36s t = %-30s rotation error %.2e rad, translation error %.2e\n", what,
                std::string(so3Log(R)).c_str(), std::string(t).c_str(), angle, (t - ttrue).len());
}

// The pose block (t, q) from R and t.
void to_pose(Mat3x3 const& R, Vec3<double> const& t, double* x) {
    Quaternion q = Quaternion::exp(so3Log(R));
    const double v[7] = {t.x, t.y, t.z, q.s, q.v.x, q.v.y, q.v.z};
    for (int k = 0; k < 7; k++) x[k] = v[k];
}

void from_pose(double const* x, Mat3x3& R, Vec3<double>& t) {
    Quaternion(x[3], Vec3<double>(x[4], x[5], x[6])).getMatrix(R);
    t = Vec3<double>(x[0], x[1], x[2]);
}

SolverSummary solve_pose(Problem& problem) {
    SolverOptions options;
    options.linearSolverType = LinearSolverType::DenseQr;
    options.functionTolerance = 1e-12;
    SolverSummary summary;
    solve(options, problem, &summary);
    return summary;
}

int main() {
    // The true motion, and 40 points: the first 30 measured to 1 mm, the last
    // ten to 5 cm; four of the matches are wrong.
    const Vec3<double> rtrue(0.3, -0.5, 0.8), ttrue(0.5, -1.0, 2.0);
    const Mat3x3 Rtrue = so3Exp(rtrue);
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<double> noise(0, 1);
    Scan scan;
    for (int i = 0; i < 40; i++) {
        double sigma = i < 30 ? 1e-3 : 5e-2;
        Vec3<double> p(u(gen), u(gen), u(gen));
        Vec3<double> e(noise(gen), noise(gen), noise(gen));
        scan.src.push_back(p);
        scan.dst.push_back(Rtrue * p + ttrue + e * sigma);
        scan.weight.push_back(1 / sigma);
    }
    for (int i : {3, 11, 19, 27}) scan.dst[size_t(i)] = Vec3<double>(u(gen), u(gen), u(gen)) + ttrue;

    Mat3x3 R0;
    Vec3<double> t0;
    kabsch(scan, R0, t0);
    report("Kabsch (unweighted)", R0, t0, Rtrue, ttrue);

    // Point to point from the Kabsch estimate, weighted, with a Huber loss
    // at three standard deviations (the residuals are whitened).
    double x[7];
    to_pose(R0, t0, x);
    Problem problem;
    auto loss = std::make_shared<HuberLoss>(3.0);
    for (size_t i = 0; i < scan.src.size(); i++) {
        Vec3<double> const &p = scan.src[i], &q = scan.dst[i];
        problem.addResidualBlock(std::make_shared<AutoDiffCostFunction<PointToPoint, 3, 7>>(
                                     PointToPoint{{p.x, p.y, p.z}, {q.x, q.y, q.z}, scan.weight[i]}),
                                 loss, x);
    }
    problem.setManifold(x, std::make_shared<SE3Manifold>());
    SolverSummary summary = solve_pose(problem);
    std::printf("point to point: %s\n", summary.briefReport().c_str());
    Mat3x3 R;
    Vec3<double> t;
    from_pose(x, R, t);
    report("weighted, Huber", R, t, Rtrue, ttrue);

    // Point to plane: 300 points on the faces of a box, seen from the
    // sensor; each matched to another point of its face, so only the
    // distance along the face's normal is known.
    std::vector<PointToPlane> planes;
    for (int i = 0; i < 300; i++) {
        const int axis = i % 3;
        const double side = (i / 3) % 2 ? 1.0 : -1.0;
        Vec3<double> s(u(gen), u(gen), u(gen)), n(0, 0, 0),
            shift(u(gen) * 0.05, u(gen) * 0.05, u(gen) * 0.05);
        s[axis] = side;
        n[axis] = side;
        shift[axis] = 0;
        Vec3<double> p =
            Rtrue.transpose() * (s - ttrue) + Vec3<double>(noise(gen), noise(gen), noise(gen)) * 1e-3;
        Vec3<double> q = s + shift;
        planes.push_back(PointToPlane{{p.x, p.y, p.z}, {q.x, q.y, q.z}, {n.x, n.y, n.z}});
    }
    Scan box;
    for (auto const& c : planes) {
        box.src.push_back(Vec3<double>(c.p[0], c.p[1], c.p[2]));
        box.dst.push_back(Vec3<double>(c.q[0], c.q[1], c.q[2]));
    }
    kabsch(box, R0, t0);
    report("box, Kabsch", R0, t0, Rtrue, ttrue);
    to_pose(R0, t0, x);
    Problem plane_problem;
    for (auto const& c : planes)
        plane_problem.addResidualBlock(std::make_shared<AutoDiffCostFunction<PointToPlane, 1, 7>>(c), nullptr,
                                       x);
    plane_problem.setManifold(x, std::make_shared<SE3Manifold>());
    summary = solve_pose(plane_problem);
    std::printf("point to plane: %s\n", summary.briefReport().c_str());
    from_pose(x, R, t);
    report("box, point to plane", R, t, Rtrue, ttrue);

    // Map new points with the estimate and compare with the true motion.
    Mat4x4 T(t, R);
    const Vec3<double> probe[] = {Vec3<double>(0, 0, 0), Vec3<double>(1, 1, 1), Vec3<double>(-2, 0.5, 3)};
    for (auto const& p : probe) {
        Vec3<double> q = T * p, want = Rtrue * p + ttrue;
        std::printf("%-18s -> %-40s off by %.2e\n", std::string(p).c_str(), std::string(q).c_str(),
                    (q - want).len());
    }
    return 0;
}
