// Synthetic bundle-adjustment problems: a ring of cameras around a ball of
// points, each point seen by a run of neighbouring cameras.
#include <vexo/bal.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

namespace vexo {

namespace {

constexpr double kPi = 3.141592653589793;

// Uniform and standard normal deviates on a 64-bit Mersenne twister (whose
// sequence the standard fixes), normals by Box-Muller.
class Random {
public:
    explicit Random(std::uint64_t seed) : gen_(seed) {}
    // (0, 1], 53 bits.
    double uniform() { return static_cast<double>((gen_() >> 11) + 1) * 0x1p-53; }
    // 0 .. n - 1.
    int below(int n) {
        const int k = static_cast<int>(uniform() * n);
        return k >= n ? n - 1 : k;
    }
    double normal() {
        if (have_) {
            have_ = false;
            return spare_;
        }
        const double u1 = uniform(), u2 = uniform();
        const double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(2.0 * kPi * u2);
        have_ = true;
        return r * std::cos(2.0 * kPi * u2);
    }

private:
    std::mt19937_64 gen_;
    double spare_ = 0.0;
    bool have_ = false;
};

void check(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(std::string("makeSyntheticBal: ") + what);
}

bool sigma_ok(double s) { return s >= 0.0 && std::isfinite(s); }

}  // namespace

BalProblem makeSyntheticBal(SyntheticBalOptions const& o) {
    check(o.numCameras >= 2, "numCameras must be >= 2");
    check(o.numPoints >= 1, "numPoints must be >= 1");
    check(o.minViews >= 2, "minViews must be >= 2");
    check(o.maxViews >= o.minViews && o.maxViews <= o.numCameras,
          "maxViews must be from minViews to numCameras");
    check(sigma_ok(o.pixelSigma), "pixelSigma must be >= 0 and finite");
    check(sigma_ok(o.rotationSigma), "rotationSigma must be >= 0 and finite");
    check(sigma_ok(o.translationSigma), "translationSigma must be >= 0 and finite");
    check(sigma_ok(o.pointSigma), "pointSigma must be >= 0 and finite");
    const double kRing = 10.0, kBall = 3.0;
    Random rng(o.seed);
    BalProblem truth;
    truth.cameras.resize(9 * static_cast<std::size_t>(o.numCameras));
    truth.points.resize(3 * static_cast<std::size_t>(o.numPoints));
    for (int i = 0; i < o.numCameras; ++i) {
        // Centre on the circle, a little above or below it; z axis out from
        // the origin (the camera looks down -z, at the origin), y up.
        const double a = 2.0 * kPi * i / o.numCameras;
        const double ctr[3] = {kRing * std::cos(a), kRing * std::sin(a), 0.5 * std::sin(3.0 * a)};
        const double n = std::sqrt(ctr[0] * ctr[0] + ctr[1] * ctr[1] + ctr[2] * ctr[2]);
        const double z[3] = {ctr[0] / n, ctr[1] / n, ctr[2] / n};
        // x = up × z, normalised; y = z × x.
        double x[3] = {-z[1], z[0], 0.0};
        const double nx = std::sqrt(x[0] * x[0] + x[1] * x[1]);
        x[0] /= nx, x[1] /= nx;
        const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
        FixedMatrix<double, 3, 3> R{{x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]}};
        const FixedVector<double, 3> w = SO3<double>::fromMatrix(R).log();
        double* c = truth.camera(i);
        for (int k = 0; k < 3; ++k) {
            c[k] = w.data[k];
            c[3 + k] = -((R.data[3 * k] * ctr[0] + R.data[3 * k + 1] * ctr[1]) + R.data[3 * k + 2] * ctr[2]);
        }
        c[6] = 500.0, c[7] = -0.05, c[8] = 0.01;
    }
    for (int j = 0; j < o.numPoints; ++j) {
        double* X = truth.point(j);
        double s;
        do {
            for (int k = 0; k < 3; ++k) X[k] = kBall * (2.0 * rng.uniform() - 1.0);
            s = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
        } while (s > kBall * kBall);
        const int views = o.minViews + rng.below(o.maxViews - o.minViews + 1);
        const int first = rng.below(o.numCameras);
        for (int v = 0; v < views; ++v) {
            BalObservation ob;
            ob.camera = (first + v) % o.numCameras;
            ob.point = j;
            double pr[2] = {0.0, 0.0};
            balProject(truth.camera(ob.camera), X, pr);
            ob.x = pr[0] + o.pixelSigma * rng.normal();
            ob.y = pr[1] + o.pixelSigma * rng.normal();
            truth.observations.push_back(ob);
        }
    }
    // The start: the truth with noise on the poses and the points.
    for (int i = 0; i < o.numCameras; ++i) {
        double* c = truth.camera(i);
        for (int k = 0; k < 3; ++k) c[k] += o.rotationSigma * rng.normal();
        for (int k = 3; k < 6; ++k) c[k] += o.translationSigma * rng.normal();
    }
    for (double& v : truth.points) v += o.pointSigma * rng.normal();
    return truth;
}

}  // namespace vexo
