// The BAL reader on arbitrary text.  Only std::runtime_error escapes; what
// is read is well formed (indices in range, finite numbers), and writing it
// and reading it again gives the same problem bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include <vexo/bal.h>

namespace {

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_problem(vexo::BalProblem const& p) {
    if (p.cameras.size() % 9 != 0 || p.points.size() % 3 != 0) std::abort();
    for (double x : p.cameras)
        if (!std::isfinite(x)) std::abort();
    for (double x : p.points)
        if (!std::isfinite(x)) std::abort();
    for (auto const& o : p.observations)
        if (o.camera < 0 || o.camera >= p.numCameras() || o.point < 0 || o.point >= p.numPoints() ||
            !std::isfinite(o.x) || !std::isfinite(o.y))
            std::abort();
    std::stringstream s;
    vexo::writeBal(s, p);
    const vexo::BalProblem b = vexo::readBal(s);
    if (b.cameras.size() != p.cameras.size() || b.points.size() != p.points.size() ||
        b.observations.size() != p.observations.size())
        std::abort();
    for (std::size_t k = 0; k < p.cameras.size(); ++k)
        if (!same(b.cameras[k], p.cameras[k])) std::abort();
    for (std::size_t k = 0; k < p.points.size(); ++k)
        if (!same(b.points[k], p.points[k])) std::abort();
    for (std::size_t k = 0; k < p.observations.size(); ++k)
        if (b.observations[k].camera != p.observations[k].camera ||
            b.observations[k].point != p.observations[k].point ||
            !same(b.observations[k].x, p.observations[k].x) ||
            !same(b.observations[k].y, p.observations[k].y))
            std::abort();
    // The residuals evaluate without trouble.
    (void)vexo::balRmsReprojectionError(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        std::istringstream in(text);
        check_problem(vexo::readBal(in));
    } catch (std::runtime_error const&) {}
    return 0;
}
