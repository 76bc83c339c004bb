// The nonlinear least-squares problems both solvers are measured on: the
// data, made the same way in every process, the start, and residual
// functors templated on the scalar so that each solver's own dual numbers
// differentiate the same code.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <vexo/bal.h>
#include <vexo/posegraph.h>

namespace nlls_bench {

constexpr double kPi = 3.141592653589793;

// Standard normal deviates by Box-Muller on a fixed-sequence generator, so
// both sides see the same data.
class Normal {
public:
    explicit Normal(std::uint64_t seed) : gen_(seed) {}
    double uniform() { return static_cast<double>((gen_() >> 11) + 1) * 0x1p-53; }  // (0, 1]
    double next() {
        const double u1 = uniform(), u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    }

private:
    std::mt19937_64 gen_;
};

// y = exp(m x + c) + noise, as curve-fitting examples have it.
struct CurveData {
    std::vector<double> x, y;
    double start[2] = {0.0, 0.0};  // m, c
};

inline CurveData curve_data(int points = 1000) {
    CurveData d;
    Normal n(7);
    for (int i = 0; i < points; i++) {
        const double x = 5.0 * i / points;
        d.x.push_back(x);
        d.y.push_back(std::exp(0.3 * x + 0.1) + 0.2 * n.next());
    }
    return d;
}

struct ExpResidual {
    double x, y;
    template <class T>
    bool operator()(T const* mc, T* r) const {
        using std::exp;
        r[0] = y - exp(mc[0] * x + mc[1]);
        return true;
    }
};

// Point pairs q = R p + t + noise, a tenth of the q replaced by outliers.
struct RegistrationData {
    std::vector<double> p, q;                 // 3 per point
    double start[7] = {0, 0, 0, 1, 0, 0, 0};  // t, then q (w, x, y, z)
};

inline RegistrationData registration_data(int points = 10000) {
    RegistrationData d;
    Normal n(11);
    // 30 degrees about (1, 2, 3)/|.|, then a translation.
    const double ax[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
    const double h = kPi / 12, s = std::sin(h);
    const double w = std::cos(h), x = s * ax[0], y = s * ax[1], z = s * ax[2];
    const double R[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    const double t[3] = {1.0, -2.0, 0.5};
    for (int i = 0; i < points; i++) {
        double p[3];
        for (double& v : p) v = 20.0 * n.uniform() - 10.0;
        for (int r = 0; r < 3; r++) {
            d.p.push_back(p[r]);
            double v = R[3 * r] * p[0] + R[3 * r + 1] * p[1] + R[3 * r + 2] * p[2] + t[r];
            v = i % 10 == 9 ? 20.0 * n.uniform() - 10.0 : v + 0.01 * n.next();
            d.q.push_back(v);
        }
    }
    return d;
}

constexpr double kHuber = 0.1;

// R(q) p + t - q for the pose (t, q).
struct PointToPoint {
    double p[3], q[3];
    template <class T>
    bool operator()(T const* pose, T* r) const {
        const T w = pose[3], ux = pose[4], uy = pose[5], uz = pose[6];
        const T cx = uy * p[2] - uz * p[1], cy = uz * p[0] - ux * p[2], cz = ux * p[1] - uy * p[0];
        r[0] = p[0] + 2.0 * (w * cx + (uy * cz - uz * cy)) + pose[0] - q[0];
        r[1] = p[1] + 2.0 * (w * cy + (uz * cx - ux * cz)) + pose[1] - q[1];
        r[2] = p[2] + 2.0 * (w * cz + (ux * cy - uy * cx)) + pose[2] - q[2];
        return true;
    }
};

// The sphere of 2,500 poses and 9,848 edges the pose-graph rows use.
inline vexo::PoseGraph pose_graph() { return vexo::makeSpherePoseGraph(); }

// The synthetic bundle-adjustment problems of the BAL rows: points seen by
// 2 to 10 cameras, about 6 observations each; on a ring, runs of
// neighbouring cameras, over a survey, the cameras nearest in space.
inline vexo::BalProblem bal_problem(int cameras, int points,
                                    vexo::SyntheticBalLayout layout = vexo::SyntheticBalLayout::Ring) {
    vexo::SyntheticBalOptions o;
    o.numCameras = cameras;
    o.numPoints = points;
    o.layout = layout;
    return vexo::makeSyntheticBal(o);
}

// The tolerances every run uses.
constexpr double kFunctionTolerance = 1e-10;
constexpr double kGradientTolerance = 1e-10;
constexpr double kParameterTolerance = 1e-8;
constexpr int kMaxIterations = 200;

// One solver's run, as the child process reports it.
struct Result {
    double initialCost = 0.0;
    double finalCost = 0.0;
    int steps = 0;         // iterations taken, accepted or not
    double seconds = 0.0;  // solve called to solve returned
    double peakMiB = 0.0;  // the process's peak resident memory during the solve
    bool converged = false;
};

}  // namespace nlls_bench
