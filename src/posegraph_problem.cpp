// The standard pose-graph problem of a PoseGraph.
#include <vexo/cost.h>
#include <vexo/manifold.h>
#include <vexo/posegraph.h>
#include <vexo/problem.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexo {

namespace {

// Turns a pose graph into a least-squares problem with one parameter block per vertex and one
// residual block per edge. It validates the graph and builds the cost functions first, then
// normalises the quaternions in place, adds the poses, fixes some, and adds the residuals. The
// problem keeps pointers into graph.vertices, so the graph must outlive it and its vertex vector
// must not reallocate.
[[noreturn]] void bad(std::string const& what) { throw std::invalid_argument("addPoseGraph: " + what); }

}  // namespace

void addPoseGraph(PoseGraph& graph, Problem& problem) {
    // Everything is checked before the problem changes.
    std::unordered_map<int, double*> pose;
    pose.reserve(graph.vertices.size());
    for (size_t i = 0; i < graph.vertices.size(); i++) {
        PoseGraphVertex& v = graph.vertices[i];
        const double* q = v.pose + 3;
        const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
        // n2 can overflow to infinity though each component is finite, so both are tested.
        bool finite = std::isfinite(n2);
        for (double x : v.pose) finite = finite && std::isfinite(x);
        if (!finite || n2 == 0.0)
            bad("vertex " + std::to_string(i) + " (id " + std::to_string(v.id) +
                ") has a pose that is not finite or a zero quaternion");
        if (!pose.emplace(v.id, v.pose).second)
            bad("vertex " + std::to_string(i) + " repeats the id " + std::to_string(v.id));
    }
    std::vector<std::shared_ptr<CostFunction const>> costs;
    costs.reserve(graph.edges.size());
    for (size_t k = 0; k < graph.edges.size(); k++) {
        PoseGraphEdge const& e = graph.edges[k];
        const std::string name =
            "edge " + std::to_string(k) + " (" + std::to_string(e.from) + " to " + std::to_string(e.to) + ")";
        if (!pose.count(e.from) || !pose.count(e.to)) bad(name + " names a vertex the graph lacks");
        if (e.from == e.to) bad(name + " joins a vertex to itself");
        try {
            costs.push_back(
                std::make_shared<AutoDiffCostFunction<RelativePoseError, 6, 7, 7>>(RelativePoseError(e)));
        } catch (std::invalid_argument const&) {
            bad(name + " has an information matrix that is not positive definite");
        }
    }

    // One manifold serves all poses: 7 stored values, 6 degrees of freedom.
    auto manifold = std::make_shared<ProductManifold>(std::vector<std::shared_ptr<Manifold const>>{
        std::make_shared<EuclideanManifold>(3), std::make_shared<QuaternionManifold>()});
    bool any_fixed = false;
    for (PoseGraphVertex& v : graph.vertices) {
        double* q = v.pose + 3;
        const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // n is not 0, as zero quaternions were refused above.
        for (int k = 0; k < 4; k++) q[k] /= n;
        problem.addParameterBlock(v.pose, 7, manifold);
        any_fixed = any_fixed || v.fixed;
    }
    for (PoseGraphVertex& v : graph.vertices)
        if (v.fixed) problem.setParameterBlockConstant(v.pose);
    // Relative measurements do not change when all poses move together, so with no fixed vertex
    // the first one is held to anchor the graph.
    if (!any_fixed && !graph.vertices.empty()) problem.setParameterBlockConstant(graph.vertices.front().pose);
    // costs[k] was built from edge k; the two poses go in the order from, to.
    for (size_t k = 0; k < graph.edges.size(); k++)
        problem.addResidualBlock(costs[k], nullptr, pose[graph.edges[k].from], pose[graph.edges[k].to]);
}

}  // namespace vexo
