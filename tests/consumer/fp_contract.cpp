// Built three ways: with the library's flags, as a consumer's optimised build
// for its own machine (-O3 -march=native, contraction left at GCC's default,
// fast), and as that build with -ffp-contract=off.  Prints a digest of the
// bits of out-of-line results (computed inside the library) and of inline
// ones (computed by this build's code).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <vexo/lie.h>
#include <vexo/mat.h>
#include <vexo/matrix.h>
#include <vexo/quaternion.h>
#include <vexo/sparsematrix.h>

namespace {

struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void add(double d) {
        std::uint64_t u;
        std::memcpy(&u, &d, sizeof u);
        h = (h ^ u) * 1099511628211ull;
    }
    void add(vexo::Vec3<double> const& v) {
        add(v.x);
        add(v.y);
        add(v.z);
    }
    void add(vexo::Mat3x3 const& m) {
        for (double d : m.data) add(d);
    }
    void add(vexo::Mat4x4 const& m) {
        for (double d : m.data) add(d);
    }
    void add(vexo::Quaternion const& q) {
        add(q.s);
        add(q.v);
    }
    void add(vexo::Matrix const& m) {
        for (int i = 0; i < m.m; i++)
            for (int j = 0; j < m.n; j++) add(m(i, j));
    }
};

// Deterministic values in (-1, 1) with full mantissas.
struct Lcg {
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    double next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) * 0x1p-52 - 1.0;
    }
    vexo::Vec3<double> vec() {
        double x = next(), y = next(), z = next();
        return vexo::Vec3<double>(x, y, z);
    }
};

}  // namespace

int main() {
    Lcg g;
    Digest inl, lib;
    for (int k = 0; k < 200; k++) {
        vexo::Vec3<double> r = g.vec(), p = g.vec(), rho = g.vec();
        vexo::Mat3x3 R = vexo::so3Exp(r), S = vexo::so3Exp(p);
        inl.add(R);
        inl.add(R * S);
        inl.add(R * p);
        inl.add(vexo::so3Log(R * S));
        inl.add(vexo::se3Exp(vexo::Twist{rho, r}));
        vexo::Quaternion q = vexo::Quaternion::exp(r), u = vexo::Quaternion::exp(p);
        inl.add(q * u);
        inl.add(q.rotate(rho));
        inl.add((q * u).log());
        // Its input straight from the generator, not from inline code.
        vexo::Mat3x3 M;
        for (double& d : M.data) d = g.next();
        lib.add(M.inverse());
    }
    vexo::Matrix a(24, 24), b(24, 24);
    for (int i = 0; i < 24; i++)
        for (int j = 0; j < 24; j++) {
            a(i, j) = g.next();
            b(i, j) = g.next();
        }
    lib.add(a * b);
    lib.add(a.inverse());
    vexo::Matrix c = vexo::Matrix::zeros(24, 1);
    for (int i = 0; i < 24; i++) c(i, 0) = g.next();
    lib.add(vexo::SparseMatrix(a).lsqr(c, vexo::LsqrOptions()).x);
    std::printf("out-of-line %016llx\ninline %016llx\n", static_cast<unsigned long long>(lib.h),
                static_cast<unsigned long long>(inl.h));
    return 0;
}
