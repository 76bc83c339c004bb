// Synthetic sphere pose graphs.
#include <vexo/posegraph.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

namespace vexo {

namespace {

// Builds a synthetic pose graph: true poses wind up a sphere, noisy relative poses between them
// become the edges, and the vertices start from the chained noisy odometry. The helpers work on
// unit quaternions; between makes a measurement from two poses and compose applies one to a pose.
// One noise generator serves all edges, so the order of adding them decides which deviates each
// gets.
constexpr double kPi = 3.141592653589793;

// Quaternions (w, x, y, z) and poses (t, q) as plain arrays.
void qmul(double const* a, double const* b, double* c) {
    // All four products are finished before c is written, so c may be the same array as a or b.
    const double w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    const double x = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    const double y = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    const double z = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
    c[0] = w, c[1] = x, c[2] = y, c[3] = z;
}

// q v q* for a unit q.
void qrotate(double const* q, double const* v, double* out) {
    // The conjugate equals the inverse only for a unit q; r[0] is zero up to rounding and is
    // dropped.
    const double p[4] = {0.0, v[0], v[1], v[2]}, qc[4] = {q[0], -q[1], -q[2], -q[3]};
    double t[4], r[4];
    qmul(q, p, t);
    qmul(t, qc, r);
    out[0] = r[1], out[1] = r[2], out[2] = r[3];
}

void qnormalize(double* q) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int k = 0; k < 4; k++) q[k] /= n;
}

// a * b for poses.
void compose(double const* a, double const* b, double* c) {
    double t[3];
    qrotate(a + 3, b, t);
    double q[4];
    qmul(a + 3, b + 3, q);
    qnormalize(q);
    for (int k = 0; k < 3; k++) c[k] = a[k] + t[k];
    for (int k = 0; k < 4; k++) c[3 + k] = q[k];
}

// a⁻¹ * b for poses.
void between(double const* a, double const* b, double* c) {
    const double qa[4] = {a[3], -a[4], -a[5], -a[6]};
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    qrotate(qa, d, c);
    qmul(qa, b + 3, c + 3);
    qnormalize(c + 3);
}

// The unit quaternion of the rotation with columns c0, c1, c2.
void quaternion_of(double const* c0, double const* c1, double const* c2, double* q) {
    const double r00 = c0[0], r11 = c1[1], r22 = c2[2];
    const double tr = r00 + r11 + r22;
    // Each case divides by four times the component it takes from the square root, one that is
    // well away from zero. A half turn about x has diagonal 1, -1, -1 and trace -1, so the second
    // case gives s = 4 and q[1] = 1.
    if (tr > 0.0) {
        const double s = 2.0 * std::sqrt(1.0 + tr);
        q[0] = s / 4.0, q[1] = (c1[2] - c2[1]) / s, q[2] = (c2[0] - c0[2]) / s, q[3] = (c0[1] - c1[0]) / s;
    } else if (r00 >= r11 && r00 >= r22) {
        const double s = 2.0 * std::sqrt(1.0 + r00 - r11 - r22);
        q[0] = (c1[2] - c2[1]) / s, q[1] = s / 4.0, q[2] = (c1[0] + c0[1]) / s, q[3] = (c2[0] + c0[2]) / s;
    } else if (r11 >= r22) {
        const double s = 2.0 * std::sqrt(1.0 + r11 - r00 - r22);
        q[0] = (c2[0] - c0[2]) / s, q[1] = (c1[0] + c0[1]) / s, q[2] = s / 4.0, q[3] = (c2[1] + c1[2]) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + r22 - r00 - r11);
        q[0] = (c0[1] - c1[0]) / s, q[1] = (c2[0] + c0[2]) / s, q[2] = (c2[1] + c1[2]) / s, q[3] = s / 4.0;
    }
    qnormalize(q);
}

// Standard normal deviates by Box-Muller on a 64-bit Mersenne twister, whose
// sequence the standard fixes (std::normal_distribution's is not).
class Normal {
public:
    explicit Normal(std::uint64_t seed) : gen_(seed) {}
    double next() {
        // Each pair of uniforms yields two deviates; the sine one is kept for the next call, which
        // then draws nothing.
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
    // (0, 1], 53 bits.
    double uniform() { return static_cast<double>((gen_() >> 11) + 1) * 0x1p-53; }
    std::mt19937_64 gen_;
    double spare_ = 0.0;
    bool have_ = false;
};

void check(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(std::string("makeSpherePoseGraph: ") + what);
}

}  // namespace

PoseGraph makeSpherePoseGraph(SpherePoseGraphOptions const& o) {
    check(o.rings >= 1, "rings must be at least 1");
    check(o.posesPerRing >= 3, "posesPerRing must be at least 3");
    check(o.radius > 0.0 && std::isfinite(o.radius), "radius must be positive and finite");
    check(o.loopClosureWidth >= 0 && o.loopClosureWidth < o.posesPerRing,
          "loopClosureWidth must be from 0 to posesPerRing - 1");
    check(o.translationSigma >= 0.0 && std::isfinite(o.translationSigma),
          "translationSigma must be finite and >= 0");
    check(o.rotationSigma >= 0.0 && std::isfinite(o.rotationSigma), "rotationSigma must be finite and >= 0");
    // The product is taken in long long since it could overflow int; the limit then lets n be an
    // int.
    check(static_cast<long long>(o.rings) * o.posesPerRing <= 100000000,
          "rings * posesPerRing must be at most 1e8");
    const int n = o.rings * o.posesPerRing, per = o.posesPerRing;

    std::vector<double> truth(static_cast<size_t>(n) * 7);
    for (int i = 0; i < n; i++) {
        // Latitude climbs with every pose, not ring by ring, and the half step keeps both ends off
        // the poles: one ring of 3 gives latitudes -60, 0 and 60 degrees at longitudes 0, 120 and
        // 240.
        const double lat = -kPi / 2 + kPi * (i + 0.5) / n, lon = 2.0 * kPi * (i % per) / per;
        const double cl = std::cos(lat), sl = std::sin(lat), co = std::cos(lon), so = std::sin(lon);
        // These are orthonormal and up x east = north, the right-handed set that quaternion_of
        // needs.
        const double up[3] = {cl * co, cl * so, sl}, east[3] = {-so, co, 0.0},
                     north[3] = {-sl * co, -sl * so, cl};
        double* p = truth.data() + 7 * static_cast<size_t>(i);
        for (int k = 0; k < 3; k++) p[k] = o.radius * up[k];
        quaternion_of(up, east, north, p + 3);
    }

    // Information is the inverse variance, 100 for a sigma of 0.1; a sigma of 0 gets weight 1,
    // which avoids a division by zero.
    const double it = o.translationSigma > 0 ? 1.0 / (o.translationSigma * o.translationSigma) : 1.0;
    const double ir = o.rotationSigma > 0 ? 1.0 / (o.rotationSigma * o.rotationSigma) : 1.0;
    Normal noise(o.seed);
    PoseGraph g;
    auto add_edge = [&](int a, int b) {
        PoseGraphEdge e;
        e.from = a, e.to = b;
        double m[7];
        between(truth.data() + 7 * static_cast<size_t>(a), truth.data() + 7 * static_cast<size_t>(b), m);
        // Six deviates are drawn per edge even when a sigma is 0, so changing a sigma does not
        // shift the noise of later edges.
        double nt[3], nr[3];
        for (double& v : nt) v = o.translationSigma * noise.next();
        for (double& v : nr) v = o.rotationSigma * noise.next();
        for (int k = 0; k < 3; k++) e.measurement[k] = m[k] + nt[k];
        // exp of the rotation vector nr, then the measured rotation times it.
        const double th = std::sqrt(nr[0] * nr[0] + nr[1] * nr[1] + nr[2] * nr[2]);
        // 0.5 is the limit of sin(th / 2) / th as th goes to 0.
        const double s = th > 0 ? std::sin(th / 2) / th : 0.5;
        const double dq[4] = {std::cos(th / 2), s * nr[0], s * nr[1], s * nr[2]};
        qmul(m + 3, dq, e.measurement + 3);
        qnormalize(e.measurement + 3);
        // The upper triangle row by row, 21 values, with the diagonal at k = 0, 6, 11, 15, 18 and
        // 20.
        for (int r = 0, k = 0; r < 6; r++)
            for (int c = r; c < 6; c++, k++) e.information[k] = r != c ? 0.0 : r < 3 ? it : ir;
        g.edges.push_back(e);
    };
    g.edges.reserve(static_cast<size_t>(n) * static_cast<size_t>(2 + 2 * o.loopClosureWidth));
    // Edge i joins i to i + 1, an index the chaining below relies on, so these edges must come
    // first.
    for (int i = 0; i + 1 < n; i++) add_edge(i, i + 1);
    for (int i = per; i < n; i++)
        for (int off = -o.loopClosureWidth; off <= o.loopClosureWidth; off++) {
            const int j = i - per + off;
            // Drops vertices before the first and the pair (i - 1, i), already an odometry edge:
            // with 10 per ring and width 2, vertex 10 links to 0, 1 and 2.
            if (j >= 0 && j < i - 1) add_edge(j, i);
        }

    // The start: the first true pose, then the odometry chained.
    g.vertices.resize(static_cast<size_t>(n));
    for (int k = 0; k < 7; k++) g.vertices[0].pose[k] = truth[static_cast<size_t>(k)];
    for (int i = 0; i < n; i++) {
        g.vertices[static_cast<size_t>(i)].id = i;
        if (i > 0)
            compose(g.vertices[static_cast<size_t>(i - 1)].pose,
                    g.edges[static_cast<size_t>(i - 1)].measurement, g.vertices[static_cast<size_t>(i)].pose);
    }
    return g;
}

}  // namespace vexo
