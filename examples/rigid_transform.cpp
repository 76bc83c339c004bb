// A rigid transform from a translation and a quaternion built from Euler
// angles: points mapped out and back with the rigid inverse, and the angles
// taken out again.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include <vexo/vexo.h>

using namespace vexo;

int main() {
    // Turn about x by 0.1, then about y by 0.2, then about z by 0.3 (fixed axes).
    //! [quaternion-usage]
    const char xyz[3] = {0, 1, 2};
    const double angles[3] = {0.1, 0.2, 0.3};
    Quaternion q = Quaternion::fromEuler(xyz, angles);
    std::cout << "q = " << q << "\n";

    Mat4x4 T(Vec3<double>(1, -2, 0.5), q);
    T.print("T");
    Mat4x4 Tinv = T.eucInv();

    const Vec3<double> pts[] = {Vec3<double>(0, 0, 0), Vec3<double>(1, 0, 0), Vec3<double>(0.3, 0.7, -1)};
    double worst = 0;
    for (auto const& p : pts) {
        Vec3<double> out = T * p, back = Tinv * out;
        worst = std::max(worst, (back - p).len());
        std::cout << p << " -> " << out << "\n";
    }
    std::printf("largest round-trip error: %.1e\n", worst);

    // The same rotation as a rotation vector, and the quaternion rotating a
    // point directly.
    Vec3<double> r = q.log();
    std::cout << "rotation vector " << r << ", angle " << r.len() << "\n";
    std::cout << "q * (1, 0, 0) = " << q * Vec3<double>(1, 0, 0) << "\n";
    //! [quaternion-usage]

    double a[3];
    q.toEuler(xyz, a);
    std::printf("Euler angles (x, y, z): %.6f %.6f %.6f\n", a[0], a[1], a[2]);
    return 0;
}
