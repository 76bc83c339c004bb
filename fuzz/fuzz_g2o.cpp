// The g2o reader on arbitrary text.  Only std::runtime_error escapes; what
// is read is well formed (distinct ids, edges between two distinct vertices
// of the graph, finite numbers, nonzero quaternions, positive information
// diagonals), and writing it and reading it again gives the same graph bit
// for bit.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <vexo/posegraph.h>

namespace {

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_graph(vexo::PoseGraph const& g) {
    std::set<int> ids;
    for (auto const& v : g.vertices) {
        if (v.id < 0 || !ids.insert(v.id).second) std::abort();
        for (double x : v.pose)
            if (!std::isfinite(x)) std::abort();
        if (v.pose[3] == 0.0 && v.pose[4] == 0.0 && v.pose[5] == 0.0 && v.pose[6] == 0.0) std::abort();
    }
    for (auto const& e : g.edges) {
        if (e.from == e.to || !ids.count(e.from) || !ids.count(e.to)) std::abort();
        for (double x : e.measurement)
            if (!std::isfinite(x)) std::abort();
        for (int i = 0, k = 0; i < 6; i++)
            for (int j = i; j < 6; j++, k++)
                if (!std::isfinite(e.information[k]) || (i == j && !(e.information[k] > 0.0))) std::abort();
    }
    std::stringstream s;
    vexo::writeG2o(s, g);
    const vexo::PoseGraph b = vexo::readG2o(s);
    if (b.vertices.size() != g.vertices.size() || b.edges.size() != g.edges.size()) std::abort();
    for (size_t i = 0; i < g.vertices.size(); i++) {
        if (b.vertices[i].id != g.vertices[i].id || b.vertices[i].fixed != g.vertices[i].fixed) std::abort();
        for (int k = 0; k < 7; k++)
            if (!same(b.vertices[i].pose[k], g.vertices[i].pose[k])) std::abort();
    }
    for (size_t i = 0; i < g.edges.size(); i++) {
        if (b.edges[i].from != g.edges[i].from || b.edges[i].to != g.edges[i].to) std::abort();
        for (int k = 0; k < 7; k++)
            if (!same(b.edges[i].measurement[k], g.edges[i].measurement[k])) std::abort();
        for (int k = 0; k < 21; k++)
            if (!same(b.edges[i].information[k], g.edges[i].information[k])) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        std::istringstream in(text);
        check_graph(vexo::readG2o(in));
    } catch (std::runtime_error const&) {}
    return 0;
}
