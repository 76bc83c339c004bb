// Rigid registration of two point sets measured with different accuracies:
// a closed-form start by Kabsch's method (svd of the cross-covariance), then
// Levenberg-Marquardt over a rotation vector and a translation with the
// analytic Jacobian, weighting each point by its accuracy; finally the
// transform applied to new points.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <vexo/vexo.h>

using namespace vexo;

struct Scan {
    std::vector<Vec3<double>> src, dst;
    std::vector<double> weight;  // 1 / standard deviation of the point
};

// Residuals w_i (R(r) p_i + t - q_i) for x = (r, t); the Jacobian is m x 6,
// column-major with leading dimension ldfjac, as cminpack expects.
int residuals(void* data, int m, int n, double const* x, double* fvec, double* fjac, int ldfjac, int iflag) {
    (void)m;
    (void)n;
    Scan const& s = *static_cast<Scan const*>(data);
    Vec3<double> r(x[0], x[1], x[2]), t(x[3], x[4], x[5]);
    Mat3x3 R = so3Exp(r);
    for (size_t i = 0; i < s.src.size(); i++) {
        double w = s.weight[i];
        if (iflag == 1) {
            Vec3<double> e = (R * s.src[i] + t - s.dst[i]) * w;
            for (int k = 0; k < 3; k++) fvec[3 * i + k] = e[k];
        } else if (iflag == 2) {
            Mat3x3 D = so3RotatedPointJacobian(r, s.src[i]);
            for (int k = 0; k < 3; k++) {
                size_t row = 3 * i + k;
                for (int j = 0; j < 3; j++) fjac[row + size_t(j) * ldfjac] = w * D(k, j);
                for (int j = 0; j < 3; j++) fjac[row + size_t(3 + j) * ldfjac] = k == j ? w : 0.0;
            }
        }
    }
    return 0;
}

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

int main() {
    // The true motion, and 40 points: the first 30 measured to 1 mm, the last
    // ten to 5 cm.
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

    Mat3x3 R0;
    Vec3<double> t0;
    kabsch(scan, R0, t0);
    report("Kabsch (unweighted)", R0, t0, Rtrue, ttrue);

    // Refine from the Kabsch estimate with the weights.
    Vec3<double> r0 = so3Log(R0);
    Matrix x{{r0.x}, {r0.y}, {r0.z}, {t0.x}, {t0.y}, {t0.z}};
    Matrix fvec(int(3 * scan.src.size()), 1);
    int info = Matrix::lsqnonlin(residuals, &scan, x, fvec, 1e-12, 1e-12, 0, 200, nullptr, 100, 0);
    Vec3<double> r(x[0], x[1], x[2]), t(x[3], x[4], x[5]);
    Mat3x3 R = so3Exp(r);
    std::printf("Levenberg-Marquardt: termination code %d, weighted residual norm %.3f over %d residuals\n",
                info, std::sqrt(fvec.dot(fvec)), fvec.m);
    report("weighted refinement", R, t, Rtrue, ttrue);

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
