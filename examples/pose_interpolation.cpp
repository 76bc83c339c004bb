// A camera path through three key poses, interpolated two ways: slerp of the
// orientation with a straight line between the positions, and the SE(3)
// geodesic T0 exp(s log(T0^-1 T1)), which moves the camera on a screw.  Each
// pose is printed with its Euler angles in two orders.
// The recipe (trajectory interpolation) and which solver when: docs/recipes.md.
#include <cmath>
#include <cstdio>

#include <vexo/vexo.h>

using namespace vexo;

const double kDeg = 3.14159265358979323846 / 180;

// Turns about x by roll, then about y by pitch, then about z by yaw (fixed
// axes): the angles toEuler gives back for the order bytes (0, 1, 2).
Quaternion fromRollPitchYaw(double roll, double pitch, double yaw) {
    const char xyz[3] = {0, 1, 2};
    const double angles[3] = {roll, pitch, yaw};
    return Quaternion::fromEuler(xyz, angles);
}

void printPose(double s, Vec3<double> const& position, Quaternion const& q) {
    const char xyz[3] = {0, 1, 2}, zyx[3] = {2, 1, 0};
    double a[3], b[3];
    q.toEuler(xyz, a);
    q.toEuler(zyx, b);
    std::printf("  s=%.2f  position %-28s  x,y,z turns %7.2f %7.2f %7.2f   z,y,x turns %7.2f %7.2f %7.2f\n",
                s, std::string(position).c_str(), a[0] / kDeg, a[1] / kDeg, a[2] / kDeg, b[0] / kDeg,
                b[1] / kDeg, b[2] / kDeg);
}

int main() {
    struct Key {
        Vec3<double> position;
        Quaternion orientation;
    } keys[] = {
        {Vec3<double>(0, 0, 1.5), fromRollPitchYaw(0, 0, 0)},
        {Vec3<double>(2, 1, 1.6), fromRollPitchYaw(5 * kDeg, -10 * kDeg, 60 * kDeg)},
        {Vec3<double>(3, 3, 1.4), fromRollPitchYaw(-5 * kDeg, 20 * kDeg, 150 * kDeg)},
    };
    const int nkeys = sizeof keys / sizeof keys[0];

    std::printf("slerp of the orientation, straight line between the positions:\n");
    for (int k = 0; k + 1 < nkeys; k++)
        for (int i = 0; i <= 4; i++) {
            if (k > 0 && i == 0) continue;
            double s = i / 4.0;
            Quaternion q = Quaternion::slerp(keys[k].orientation, keys[k + 1].orientation, s);
            printPose(k + s, keys[k].position * (1 - s) + keys[k + 1].position * s, q);
        }

    std::printf("SE(3) geodesic between the poses:\n");
    for (int k = 0; k + 1 < nkeys; k++) {
        //! [lie-usage]
        Mat4x4 T0(keys[k].position, keys[k].orientation), T1(keys[k + 1].position, keys[k + 1].orientation);
        Twist xi = se3Log(T0.eucInv() * T1);  // the motion from pose k to pose k+1, in pose k's frame
        for (int i = 0; i <= 4; i++) {
            if (k > 0 && i == 0) continue;
            double s = i / 4.0;
            Mat4x4 T = T0 * se3Exp(Twist{xi.rho * s, xi.phi * s});
            Mat3x3 R = T.rotation();
            Quaternion q = Quaternion::exp(so3Log(R));
            printPose(k + s, T.translation(), q);
        }
        //! [lie-usage]
    }
    // Both ways agree on the orientation; the positions differ between keys,
    // where the screw motion bends the path with the turn.
    return 0;
}
