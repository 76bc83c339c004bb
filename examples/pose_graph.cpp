// A pose graph read from a g2o file and optimised.
//   example_pose_graph [in.g2o [out.g2o]]
// Without arguments it makes a sphere of 400 poses with noisy odometry and
// loop closures, writes it as sphere.g2o in the temporary directory and reads
// that back, as a file from elsewhere would be read.
// The recipe (pose graph) and which solver when: docs/recipes.md.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <vexo/nlls.h>
#include <vexo/posegraph.h>
#include <vexo/problem.h>

int main(int argc, char** argv) {
    std::string in;
    if (argc > 1) {
        in = argv[1];
    } else {
        const char* tmp = std::getenv("TMPDIR");
        in = std::string(tmp ? tmp : "/tmp") + "/sphere.g2o";
        vexo::SpherePoseGraphOptions o;
        o.rings = 20;
        o.posesPerRing = 20;
        o.radius = 20.0;
        vexo::writeG2o(in, vexo::makeSpherePoseGraph(o));
    }
    vexo::PoseGraph graph = vexo::readG2o(in);
    std::printf("%s: %zu poses, %zu edges\n", in.c_str(), graph.vertices.size(), graph.edges.size());

    vexo::Problem problem;
    vexo::addPoseGraph(graph, problem);
    vexo::SolverOptions options;
    options.linearSolverType = vexo::LinearSolverType::SparseNormalCholesky;
    options.maxNumIterations = 100;
    vexo::SolverSummary summary;
    vexo::solve(options, problem, &summary);
    std::printf("%s\n", summary.briefReport().c_str());

    // The optimised poses are in the graph: the distance of the last one from
    // the centre, which the odometry's drift had moved.
    const double* p = graph.vertices.back().pose;
    std::printf("last pose at distance %.3f from the origin\n",
                std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
    if (argc > 2) {
        vexo::writeG2o(argv[2], graph);
        std::printf("written to %s\n", argv[2]);
    }
    return summary.isSolutionUsable() ? 0 : 1;
}
