// Bundle adjustment of a BAL file.
//   example_bundle_adjustment [in.bal [out.bal]]
// Without arguments it reads data/ring16.bal (16 cameras, 300 points), a
// synthetic problem made by makeSyntheticBal.  The linear solver is chosen
// by the size of the problem; a Huber loss of 1 pixel guards against
// outliers.
// The recipe (bundle adjustment) and which solver when: docs/recipes.md.
#include <cstdio>
#include <string>

#include <vexo/bal.h>
#include <vexo/nlls.h>
#include <vexo/problem.h>

int main(int argc, char** argv) {
    const std::string in = argc > 1 ? argv[1] : VEXO_EXAMPLE_DATA "/ring16.bal";
    vexo::BalProblem bal = vexo::readBal(in);
    std::printf("%s: %d cameras, %d points, %zu observations\n", in.c_str(), bal.numCameras(),
                bal.numPoints(), bal.observations.size());

    vexo::Problem problem;
    vexo::BalProblemOptions build;
    build.huberScale = 1.0;
    vexo::addBalProblem(bal, problem, build);

    vexo::SolverOptions options;
    options.maxNumIterations = 100;
    // The points eliminated (Schur complement), the reduced camera system
    // factored densely while it is small, sparsely up to a few thousand
    // cameras, and solved by preconditioned conjugate gradients beyond.
    const int cameras = bal.numCameras();
    if (cameras <= 100)
        options.linearSolverType = vexo::LinearSolverType::DenseSchur;
    else if (cameras <= 2000)
        options.linearSolverType = vexo::LinearSolverType::SparseSchur;
    else
        options.linearSolverType = vexo::LinearSolverType::IterativeSchur;

    const double before = vexo::balRmsReprojectionError(bal);
    vexo::SolverSummary summary;
    vexo::solve(options, problem, &summary);
    std::printf("%s\n", summary.fullReport().c_str());
    std::printf("reprojection error (rms, pixels): %.4f before, %.4f after\n", before,
                vexo::balRmsReprojectionError(bal));
    if (argc > 2) {
        vexo::writeBal(argv[2], bal);
        std::printf("written to %s\n", argv[2]);
    }
    return summary.isSolutionUsable() ? 0 : 1;
}
