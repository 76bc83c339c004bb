// Curve fitting with automatic derivatives: y = exp(m x + c) through noisy
// samples, a few of them gross outliers.  The residual is written once,
// templated on its scalar; the solver differentiates it.  Without a robust
// loss the outliers drag the curve; a Cauchy loss all but ignores them.
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <vexo/cost.h>
#include <vexo/loss.h>
#include <vexo/nlls.h>
#include <vexo/problem.h>

namespace {

struct ExponentialResidual {
    double x, y;
    template <class T>
    bool operator()(T const* mc, T* r) const {
        using std::exp;
        r[0] = y - exp(mc[0] * x + mc[1]);
        return true;
    }
};

void fit(std::vector<double> const& x, std::vector<double> const& y, bool robust) {
    double mc[2] = {0.0, 0.0};  // the start
    //! [problem-usage]
    vexo::Problem problem;
    std::shared_ptr<vexo::LossFunction const> loss;
    if (robust) loss = std::make_shared<vexo::CauchyLoss>(0.5);
    for (size_t i = 0; i < x.size(); i++)
        problem.addResidualBlock(std::make_shared<vexo::AutoDiffCostFunction<ExponentialResidual, 1, 2>>(
                                     ExponentialResidual{x[i], y[i]}),
                                 loss, mc);
    vexo::SolverOptions options;
    options.linearSolverType = vexo::LinearSolverType::DenseQr;
    vexo::SolverSummary summary;
    vexo::solve(options, problem, &summary);
    //! [problem-usage]
    std::printf("%-18s m = %.4f, c = %.4f  (true 0.3, 0.1)\n  %s\n",
                robust ? "Cauchy loss:" : "squared loss:", mc[0], mc[1], summary.briefReport().c_str());
}

}  // namespace

int main() {
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<double> x, y;
    for (int i = 0; i < 200; i++) {
        x.push_back(5.0 * i / 200);
        y.push_back(std::exp(0.3 * x.back() + 0.1) + noise(gen));
    }
    for (int i = 20; i < 200; i += 20) y[static_cast<size_t>(i)] += 4.0;  // outliers
    fit(x, y, false);
    fit(x, y, true);
    return 0;
}
