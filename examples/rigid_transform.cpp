// A rigid transform from a translation and a quaternion: points mapped out
// and back with the rigid inverse, and the Euler angles taken out again.
#include <cmath>
#include <cstdio>
#include <iostream>

#include <vexo/vexo.h>

using namespace vexo;

int main() {
    // Turn about x by 0.1, then about y by 0.2, then about z by 0.3 (fixed axes).
    auto axis = [](int k, double t) {
        Vec3<double> v(0, 0, 0);
        v[k] = std::sin(t / 2);
        return Quaternion(std::cos(t / 2), v);
    };
    auto mul = [](Quaternion const& a, Quaternion const& b) {
        Vec3<double> v = b.v * a.s + a.v * b.s + (a.v ^ b.v);
        return Quaternion(a.s * b.s - a.v.dot(b.v), v);
    };
    Quaternion q = mul(mul(axis(2, 0.3), axis(1, 0.2)), axis(0, 0.1));
    std::cout << "q = " << q << "\n";

    Mat4x4 T(Vec3<double>(1, -2, 0.5), q);
    T.print("T");
    Mat4x4 Tinv = T.eucInv();

    const Vec4<double> pts[] = {Vec4<double>(0, 0, 0, 1), Vec4<double>(1, 0, 0, 1),
                                Vec4<double>(0.3, 0.7, -1, 1)};
    double worst = 0;
    for (auto const& p : pts) {
        Vec4<double> out = T * p, back = Tinv * out;
        for (int i = 0; i < 4; i++) worst = std::max(worst, std::fabs(back[i] - p.data[i]));
        std::cout << std::string(p) << " -> " << std::string(out) << "\n";
    }
    std::printf("largest round-trip error: %.1e\n", worst);

    const char xyz[3] = {0, 1, 2};
    double a[3];
    q.toEuler(xyz, a);
    std::printf("Euler angles (x, y, z): %.6f %.6f %.6f\n", a[0], a[1], a[2]);
    return 0;
}
