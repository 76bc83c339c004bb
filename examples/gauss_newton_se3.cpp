// A registration inner loop written by hand on the fixed-size types: point to
// point Gauss-Newton on SE(3), the 6x6 normal equations accumulated from the
// group's own Jacobians and solved in place by Cholesky, the pose updated by
// a left perturbation.  No heap, no hand-derived Jacobian.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <vexo/fixed.h>
#include <vexo/se3.h>

using namespace vexo;

int main() {
    // Points on a unit cube's surface seen from a pose to be found.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    Vec6 truth = {0.3, -0.2, 0.5, 0.4, -0.6, 0.25};
    SE3d T_true = SE3d::exp(truth);
    std::vector<Vec3x1> src, dst;
    for (int i = 0; i < 200; i++) {
        Vec3x1 p = {u(gen), u(gen), u(gen)};
        p[i % 3] = i % 2 ? 1.0 : -1.0;
        src.push_back(p);
        dst.push_back(T_true * p + Vec3x1{u(gen), u(gen), u(gen)} * 1e-3);
    }

    //! [se3-usage]
    SE3d T;  // the identity
    for (int it = 0; it < 10; it++) {
        Mat6x6 H = Mat6x6::zeros();
        Vec6 g = Vec6::zeros();
        double cost = 0;
        for (size_t i = 0; i < src.size(); i++) {
            Vec3x1 r = T * src[i] - dst[i];
            // d(exp(d) T p)/dd: [I  -hat(T p)].
            Mat3x6 J = T.actionJacobianLeft(src[i]);
            H += J.transpose() * J;
            g += J.transpose() * r;
            cost += 0.5 * r.squaredNorm();
        }
        // H d = -g, in place.
        if (!choleskyInPlace(H)) {
            std::printf("normal equations not positive definite\n");
            return 1;
        }
        Vec6 d = -g;
        choleskySolveInPlace(H, d);
        T = SE3d::exp(d) * T;
        std::printf("iteration %d: cost %.3e, step %.3e\n", it, cost, d.norm());
        if (d.norm() < 1e-12) break;
    }
    //! [se3-usage]
    Vec6 err = (T * T_true.inverse()).log();
    std::printf("pose error (rho, phi): %.2e\n", err.norm());
    return err.norm() < 1e-3 ? 0 : 1;
}
