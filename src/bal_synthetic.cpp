// Synthetic bundle-adjustment problems: a ring of cameras around a ball of
// points, each point seen by a run of neighbouring cameras, or an aerial
// survey, each point seen by the cameras nearest to it.
#include <vexo/bal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// The camera at centre ctr whose axes in the world are x, y, z (rows of R).
void set_pose(const double x[3], const double y[3], const double z[3], const double ctr[3], double* c) {
    FixedMatrix<double, 3, 3> R{{x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]}};
    const FixedVector<double, 3> w = SO3<double>::fromMatrix(R).log();
    for (int k = 0; k < 3; ++k) {
        c[k] = w.data[k];
        c[3 + k] = -((R.data[3 * k] * ctr[0] + R.data[3 * k + 1] * ctr[1]) + R.data[3 * k + 2] * ctr[2]);
    }
    c[6] = 500.0, c[7] = -0.05, c[8] = 0.01;
}

void observe(BalProblem& truth, int camera, int point, double pixelSigma, Random& rng) {
    BalObservation ob;
    ob.camera = camera;
    ob.point = point;
    double pr[2] = {0.0, 0.0};
    balProject(truth.camera(camera), truth.point(point), pr);
    ob.x = pr[0] + pixelSigma * rng.normal();
    ob.y = pr[1] + pixelSigma * rng.normal();
    truth.observations.push_back(ob);
}

void make_ring(SyntheticBalOptions const& o, Random& rng, BalProblem& truth) {
    const double kRing = 10.0, kBall = 3.0;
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
        set_pose(x, y, z, ctr, truth.camera(i));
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
        for (int v = 0; v < views; ++v) observe(truth, (first + v) % o.numCameras, j, o.pixelSigma, rng);
    }
}

// The k cameras whose centres are nearest to X, nearest first, the lower
// index first on a tie: one pass keeping the best k in order.
void nearest_cameras(std::vector<double> const& centres, const double* X, int k,
                     std::vector<std::pair<double, int> >& best) {
    best.clear();
    const int n = static_cast<int>(centres.size() / 3);
    const std::size_t kk = static_cast<std::size_t>(k);
    for (int i = 0; i < n; ++i) {
        const double* c = centres.data() + 3 * static_cast<std::size_t>(i);
        const double dx = c[0] - X[0], dy = c[1] - X[1], dz = c[2] - X[2];
        const double d = (dx * dx + dy * dy) + dz * dz;
        if (best.size() == kk) {
            if (!(d < best.back().first)) continue;
            best.pop_back();
        }
        const auto at =
            std::upper_bound(best.begin(), best.end(), d,
                             [](double v, std::pair<double, int> const& e) { return v < e.first; });
        best.insert(at, std::make_pair(d, i));
    }
}

void make_survey(SyntheticBalOptions const& o, Random& rng, BalProblem& truth) {
    const double kSpacing = 3.0, kHeight = 10.0, kRelief = 3.0, kTilt = 0.15;
    const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(o.numCameras))));
    const int rows = (o.numCameras + cols - 1) / cols;
    // The area centred on the origin: noise on a rotation (t held) turns the
    // camera about the origin, moving its image in proportion to the
    // camera's distance from there.
    const double x0 = 0.5 * kSpacing * (cols - 1), y0 = 0.5 * kSpacing * (rows - 1);
    std::vector<double> centres(3 * static_cast<std::size_t>(o.numCameras));
    for (int i = 0; i < o.numCameras; ++i) {
        // Rows flown back and forth; the optical axis (-z) about straight down.
        const int row = i / cols, along = i % cols;
        const bool back = row % 2 == 1;
        double* ctr = centres.data() + 3 * static_cast<std::size_t>(i);
        ctr[0] = kSpacing * (back ? cols - 1 - along : along) - x0;
        ctr[1] = kSpacing * row - y0;
        ctr[2] = kHeight;
        const double tx = kTilt * (2.0 * rng.uniform() - 1.0), ty = kTilt * (2.0 * rng.uniform() - 1.0);
        const double nz = std::sqrt((tx * tx + ty * ty) + 1.0);
        const double z[3] = {tx / nz, ty / nz, 1.0 / nz};
        // x = north × z, normalised, turned with the heading; y = z × x.
        const double nx = std::sqrt(z[2] * z[2] + z[0] * z[0]);
        const double h = back ? -1.0 : 1.0;
        const double x[3] = {h * z[2] / nx, 0.0, -h * z[0] / nx};
        const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
        set_pose(x, y, z, ctr, truth.camera(i));
    }
    std::vector<std::pair<double, int> > best;
    std::vector<int> seen;
    for (int j = 0; j < o.numPoints; ++j) {
        // Uniform over the cameras' cells (squares of the spacing around them).
        const double* home = centres.data() + 3 * static_cast<std::size_t>(rng.below(o.numCameras));
        double* X = truth.point(j);
        X[0] = home[0] + kSpacing * (rng.uniform() - 0.5);
        X[1] = home[1] + kSpacing * (rng.uniform() - 0.5);
        X[2] = kRelief * rng.uniform();
        const int views = o.minViews + rng.below(o.maxViews - o.minViews + 1);
        nearest_cameras(centres, X, views, best);
        seen.clear();
        for (auto const& b : best) seen.push_back(b.second);
        std::sort(seen.begin(), seen.end());
        for (int c : seen) observe(truth, c, j, o.pixelSigma, rng);
    }
}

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
    check(o.layout == SyntheticBalLayout::Ring || o.layout == SyntheticBalLayout::Survey,
          "layout must be Ring or Survey");
    Random rng(o.seed);
    BalProblem truth;
    truth.cameras.resize(9 * static_cast<std::size_t>(o.numCameras));
    truth.points.resize(3 * static_cast<std::size_t>(o.numPoints));
    if (o.layout == SyntheticBalLayout::Ring)
        make_ring(o, rng, truth);
    else
        make_survey(o, rng, truth);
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
