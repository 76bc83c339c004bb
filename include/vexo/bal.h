/// @file
/// @brief Bundle adjustment: BAL files, the BAL camera model, the standard
/// problem and synthetic problems.
///
/// A BAL file is text: a header "<cameras> <points> <observations>", one line
/// "<camera> <point> <x> <y>" per observation, then the cameras' parameters
/// (9 numbers each) and the points' coordinates (3 numbers each), separated
/// by any blanks and line breaks (writers put one number on a line).  A
/// camera is a rotation vector w (3), a translation t (3), a focal length f
/// and two radial distortion terms k1, k2; it maps a point X to the image as
///
///     P = R(w) X + t,  p = -P / P_z,  r = 1 + k1 |p|² + k2 |p|⁴,  predicted = f r p
///
/// (R(w) = exp(hat(w)); the camera looks down its -z axis).  Lines may end in
/// "\r"; nothing but blanks may follow the last number.
#ifndef VEXO_BAL_H
#define VEXO_BAL_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <vexo/cost.h>
#include <vexo/export.h>
#include <vexo/problem.h>
#include <vexo/so3.h>

namespace vexo {

/// One image measurement of a point by a camera.
struct BalObservation {
    int camera = 0;  ///< index of the camera, 0 to numCameras() - 1
    int point = 0;   ///< index of the point, 0 to numPoints() - 1
    double x = 0.0;  ///< measured image x
    double y = 0.0;  ///< measured image y
};

/// A bundle-adjustment problem as a BAL file holds it.
struct BalProblem {
    /// 9 numbers per camera: w (3), t (3), f, k1, k2.
    std::vector<double> cameras;
    /// 3 numbers per point.
    std::vector<double> points;
    /// In the file's order.
    std::vector<BalObservation> observations;

    /// cameras.size() / 9.
    int numCameras() const { return static_cast<int>(cameras.size() / 9); }
    /// points.size() / 3.
    int numPoints() const { return static_cast<int>(points.size() / 3); }
    /// The 9 parameters of camera i (not checked).
    double* camera(int i) { return cameras.data() + 9 * static_cast<std::size_t>(i); }
    /// The 3 coordinates of point j (not checked).
    double* point(int j) { return points.data() + 3 * static_cast<std::size_t>(j); }
};

/// A BAL file from in to its end (see the file description).  Malformed
/// input throws std::runtime_error naming the line ("bal line 3: expected
/// ..."): counts that are negative, larger than 2147483647 or than the file
/// could hold, an index out of range, a number that is not finite, a line of
/// the wrong length, a missing or extra number.
VEXO_API BalProblem readBal(std::istream& in);
/// The BAL file at path, as readBal(std::istream&); a file that cannot be
/// opened throws std::runtime_error naming the path.
VEXO_API BalProblem readBal(std::string const& path);
/// problem as a BAL file: the header, an observation a line, then one
/// number a line, numbers as "%.17g" (reading it back gives the same bits).
/// Nothing is checked.  A failed write throws std::runtime_error.
VEXO_API void writeBal(std::ostream& out, BalProblem const& problem);
/// problem as a BAL file at path, created or truncated; a path that cannot
/// be opened, or a failed write, throws std::runtime_error.
VEXO_API void writeBal(std::string const& path, BalProblem const& problem);

/// The BAL camera model over T (double or a Jet): the predicted image point
/// of X (3) by camera c (9), as in the file description.  Returns false
/// (writing nothing) only when P_z is zero.
template <class T>
inline bool balProject(T const* c, T const* X, T* predicted) {
    FixedVector<T, 3> const w{{c[0], c[1], c[2]}};
    FixedMatrix<T, 3, 3> const R = SO3<T>::exp(w).matrix();
    T P[3];
    for (int i = 0; i < 3; ++i)
        P[i] = ((R.data[3 * i] * X[0] + R.data[3 * i + 1] * X[1]) + R.data[3 * i + 2] * X[2]) + c[3 + i];
    if (P[2] == 0.0) return false;
    T const px = -P[0] / P[2], py = -P[1] / P[2];
    T const n2 = px * px + py * py;
    T const r = 1.0 + n2 * (c[7] + c[8] * n2);
    predicted[0] = c[6] * r * px;
    predicted[1] = c[6] * r * py;
    return true;
}

/// The BAL reprojection error as a functor for
/// AutoDiffCostFunction<BalReprojectionFunctor, 2, 9, 3>: predicted -
/// observed over a camera (9) and a point (3).  BalReprojectionError is the
/// same residual with analytic derivatives (faster).
struct BalReprojectionFunctor {
    double x;  ///< observed image x
    double y;  ///< observed image y
    /// r = balProject(camera, point) - (x, y).
    template <class T>
    bool operator()(T const* camera, T const* point, T* r) const {
        if (!balProject(camera, point, r)) return false;
        r[0] = r[0] - x;
        r[1] = r[1] - y;
        return true;
    }
};

/// The BAL reprojection error with its analytic Jacobian: residual
/// balProject(camera, point) - (x, y), blocks camera (9) and point (3).
/// The rotation's derivative is -hat(R X) J_l(w), J_l the left Jacobian of
/// SO(3).  The point evaluation fails (false) when P_z is zero or a number
/// is not finite.  Thread-safe.
class VEXO_API BalReprojectionError : public SizedCostFunction<2, 9, 3> {
public:
    /// For the observation (x, y).
    BalReprojectionError(double x, double y) : x_(x), y_(y) {}
    /// Residuals and, when asked, the 2x9 and 2x3 blocks (see CostFunction::evaluate).
    bool evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

private:
    double x_, y_;
};

/// How addBalProblem builds the problem.
struct BalProblemOptions {
    /// Huber loss of this scale on every observation (in image units); 0: none.
    double huberScale = 0.0;
    /// Hold f, k1, k2 constant (a SubsetManifold on each camera) and adjust
    /// only the poses and points.
    bool constantIntrinsics = false;
};

/// Adds the standard BAL problem to problem: a camera block of 9 per camera,
/// a point block of 3 per point, in that order, and a BalReprojectionError
/// per observation, in the file's order.  The blocks are bal's own arrays:
/// bal must outlive the problem and a solve leaves its result there.
/// Nothing is held fixed (the problem keeps its 7 directions of gauge
/// freedom).  std::invalid_argument, adding nothing, when an observation's
/// index is out of range or huberScale is negative or not finite.
VEXO_API void addBalProblem(BalProblem& bal, Problem& problem,
                            BalProblemOptions const& options = BalProblemOptions());

/// The root mean square of the reprojection errors of bal's observations
/// at its current cameras and points (NaN when one cannot be projected, 0
/// without observations).
VEXO_API double balRmsReprojectionError(BalProblem const& bal);

/// Where makeSyntheticBal puts the cameras and which of them see a point.
enum class SyntheticBalLayout {
    /// A ring of cameras around a ball of points, each point seen by a run
    /// of cameras consecutive on the ring: the cameras' graph is a long
    /// chain, hard for preconditioners that see one camera at a time.
    Ring,
    /// An aerial survey: cameras over a ground with relief, flown in rows
    /// back and forth (each row passing beside the last), each point seen
    /// by the cameras nearest to it in space, so that a camera shares
    /// points with its neighbours in the next rows as well as along its own
    /// row, as in real captures that revisit a place.
    Survey,
};

/// The shape and noise of a synthetic BAL problem.
struct SyntheticBalOptions {
    int numCameras = 50;             ///< >= 2
    int numPoints = 10000;           ///< >= 1
    int minViews = 2;                ///< fewest cameras that see a point, >= 2
    int maxViews = 10;               ///< most cameras that see a point, minViews to numCameras
    double pixelSigma = 0.5;         ///< noise of each image coordinate, >= 0
    double rotationSigma = 0.002;    ///< start's noise on each rotation-vector coordinate (radians), >= 0
    double translationSigma = 0.02;  ///< start's noise on each translation coordinate, >= 0
    double pointSigma = 0.02;        ///< start's noise on each point coordinate, >= 0
    std::uint64_t seed = 1;          ///< of all the randomness
    /// The cameras' positions and the visibility (see SyntheticBalLayout).
    SyntheticBalLayout layout = SyntheticBalLayout::Ring;
};

/// A synthetic bundle-adjustment problem with the visibility of a real
/// capture.  Every camera has f = 500, k1 = -0.05, k2 = 0.01 before noise;
/// each point is seen by a number of cameras drawn uniformly from
/// minViews..maxViews.  The layouts:
///
/// - Ring: the cameras stand on a circle of radius 10 around the origin,
///   looking at it, the points lie uniformly in a ball of radius 3 inside;
///   a point's cameras are consecutive on the circle from a camera drawn
///   uniformly, so neighbouring cameras share points as along a path.
/// - Survey: the cameras fly at height 10 over rows 3 apart, 3 apart along
///   a row, about as many rows as cameras in a row, the rows' area centred
///   on the origin, each row flown the other way (the heading turns with
///   it), each camera tilted at random by up to about 0.2 rad off straight
///   down; the points lie uniformly over the cameras' cells (the squares of
///   side 3 around them) at heights 0 to 3.  A point is seen by the cameras
///   nearest to it (3-D distance, the lower index first on a tie), which
///   for up to 10 views lie within about two spacings, in its own and the
///   neighbouring rows.
///
/// Observations are the true projections plus Gaussian noise of
/// pixelSigma, ordered by point (for Survey, by camera within a point);
/// the cameras' poses and the points are the true ones plus the start's
/// noise (the intrinsics are the true ones).  The noise is a 64-bit
/// Mersenne twister from seed through Box-Muller, so a seed gives the same
/// problem on every machine with the same C library.  Options out of range
/// throw std::invalid_argument naming the option.
VEXO_API BalProblem makeSyntheticBal(SyntheticBalOptions const& options = SyntheticBalOptions());

}  // namespace vexo

#endif
