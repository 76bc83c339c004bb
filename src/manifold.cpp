// Manifolds of parameter blocks: x ⊞ δ and its Jacobian at δ = 0.
#include <vexo/manifold.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include <vexo/lie.h>
#include <vexo/quaternion.h>

namespace vexo {

namespace {

// exp(δ) · q for q = (w, x, y, z) at q[0..3].
void quaternion_plus(double w, double x, double y, double z, double const* d, double out[4]) {
    // The increment multiplies from the left, and quaternion_jacobian differentiates this same
    // order, so the two must change together. The components of q arrive by value, so out may be
    // the array they were read from.
    Quaternion e = Quaternion::exp(Vec3<double>(d[0], d[1], d[2]));
    Quaternion r = e * Quaternion(w, Vec3<double>(x, y, z));
    out[0] = r.s;
    out[1] = r.v.x;
    out[2] = r.v.y;
    out[3] = r.v.z;
}

// d(exp(δ) q)/dδ at 0 = ½ (0, δ) · q: rows w, x, y, z of the 4 x 3 matrix,
// written at the rows rw, rx, ry, rz of a row-major matrix with stride ld.
void quaternion_jacobian(double w, double x, double y, double z, double* jac, int ld, int rw, int rx, int ry,
                         int rz) {
    // Each row pointer steps by ld, but just three entries per row are written. With ld above 3
    // the rest of the row keeps its contents, so the caller clears it first. For q = (1, 0, 0, 0)
    // row w is zero and rows x, y, z form ½ I.
    double* a = jac + rw * ld;
    double* b = jac + rx * ld;
    double* c = jac + ry * ld;
    double* e = jac + rz * ld;
    a[0] = -0.5 * x;
    a[1] = -0.5 * y;
    a[2] = -0.5 * z;
    b[0] = 0.5 * w;
    b[1] = 0.5 * z;
    b[2] = -0.5 * y;
    c[0] = -0.5 * z;
    c[1] = 0.5 * w;
    c[2] = 0.5 * x;
    e[0] = 0.5 * y;
    e[1] = -0.5 * x;
    e[2] = 0.5 * w;
}

// A size equal to least passes; anything smaller, negative sizes included, throws.
void check_size(int n, int least, const char* what) {
    if (n < least)
        throw std::invalid_argument(std::string(what) + ": size " + std::to_string(n) + " is below " +
                                    std::to_string(least));
}

}  // namespace

Manifold::~Manifold() = default;

EuclideanManifold::EuclideanManifold(int n) : n_(n) { check_size(n, 1, "EuclideanManifold"); }
int EuclideanManifold::ambientSize() const { return n_; }
int EuclideanManifold::tangentSize() const { return n_; }
bool EuclideanManifold::plus(double const* x, double const* delta, double* xPlusDelta) const {
    // Each element is read before it is written, so xPlusDelta may be x itself.
    for (int i = 0; i < n_; ++i) xPlusDelta[i] = x[i] + delta[i];
    return true;
}
bool EuclideanManifold::plusJacobian(double const*, double* jacobian) const {
    // The matrix is n x n and row-major, so the ones sit n + 1 apart: 0, 4 and 8 for n = 3.
    for (int i = 0; i < n_ * n_; ++i) jacobian[i] = 0.0;
    for (int i = 0; i < n_; ++i) jacobian[i * n_ + i] = 1.0;
    return true;
}

int QuaternionManifold::ambientSize() const { return 4; }
int QuaternionManifold::tangentSize() const { return 3; }
bool QuaternionManifold::plus(double const* x, double const* delta, double* xPlusDelta) const {
    double r[4];
    quaternion_plus(x[0], x[1], x[2], x[3], delta, r);
    for (int i = 0; i < 4; ++i) xPlusDelta[i] = r[i];
    return true;
}
bool QuaternionManifold::plusJacobian(double const* x, double* jacobian) const {
    // The block is stored as (w, x, y, z), so the rows go out in the helper's own order, with a
    // stride of 3 for a dense 4 x 3 matrix.
    quaternion_jacobian(x[0], x[1], x[2], x[3], jacobian, 3, 0, 1, 2, 3);
    return true;
}

int EigenQuaternionManifold::ambientSize() const { return 4; }
int EigenQuaternionManifold::tangentSize() const { return 3; }
bool EigenQuaternionManifold::plus(double const* x, double const* delta, double* xPlusDelta) const {
    double r[4];
    // This block is stored as (x, y, z, w), while the helper takes and returns w first. The scalar
    // is therefore read from x[3], and r[0] goes back to slot 3.
    quaternion_plus(x[3], x[0], x[1], x[2], delta, r);
    xPlusDelta[0] = r[1];
    xPlusDelta[1] = r[2];
    xPlusDelta[2] = r[3];
    xPlusDelta[3] = r[0];
    return true;
}
bool EigenQuaternionManifold::plusJacobian(double const* x, double* jacobian) const {
    quaternion_jacobian(x[3], x[0], x[1], x[2], jacobian, 3, 3, 0, 1, 2);
    return true;
}

int RotationVectorManifold::ambientSize() const { return 3; }
int RotationVectorManifold::tangentSize() const { return 3; }
bool RotationVectorManifold::plus(double const* x, double const* delta, double* xPlusDelta) const {
    // The rotations are composed as matrices, exp(δ) · exp(x), and the logarithm turns the product
    // back into a vector. A matrix does not record whole turns, so vectors x that differ by 2π
    // along their own axis give the same result.
    Mat3x3 R = so3Exp(Vec3<double>(delta[0], delta[1], delta[2])) * so3Exp(Vec3<double>(x[0], x[1], x[2]));
    Vec3<double> r = so3Log(R);
    xPlusDelta[0] = r.x;
    xPlusDelta[1] = r.y;
    xPlusDelta[2] = r.z;
    return true;
}
bool RotationVectorManifold::plusJacobian(double const* x, double* jacobian) const {
    // The derivative of log(exp(δ) exp(x)) at δ = 0 is the inverse left Jacobian at x. It matches
    // the left-hand increment in plus; a right-hand increment would need the right Jacobian
    // instead.
    Mat3x3 J = so3LeftJacobianInv(Vec3<double>(x[0], x[1], x[2]));
    for (int i = 0; i < 9; ++i) jacobian[i] = J.data[i];
    return true;
}

int SE3Manifold::ambientSize() const { return 7; }
int SE3Manifold::tangentSize() const { return 6; }
bool SE3Manifold::plus(double const* x, double const* delta, double* xPlusDelta) const {
    // The block is t followed by q = (w, x, y, z), and the tangent is ρ followed by φ. The
    // increment acts from the left on the whole pose, so φ also turns the old translation: t' =
    // exp(φ) t + J(φ) ρ. With φ = 0 this is t + ρ. Both t and q are complete before the first
    // write, so xPlusDelta may be x.
    Vec3<double> rho(delta[0], delta[1], delta[2]), phi(delta[3], delta[4], delta[5]);
    Quaternion e = Quaternion::exp(phi);
    Quaternion q = e * Quaternion(x[3], Vec3<double>(x[4], x[5], x[6]));
    Vec3<double> t = so3Exp(phi) * Vec3<double>(x[0], x[1], x[2]) + so3LeftJacobian(phi) * rho;
    xPlusDelta[0] = t.x;
    xPlusDelta[1] = t.y;
    xPlusDelta[2] = t.z;
    xPlusDelta[3] = q.s;
    xPlusDelta[4] = q.v.x;
    xPlusDelta[5] = q.v.y;
    xPlusDelta[6] = q.v.z;
    return true;
}
bool SE3Manifold::plusJacobian(double const* x, double* jacobian) const {
    // 42 is 7 x 6. The clearing is needed because the writes below skip the zero entries, such as
    // the ρ columns of the quaternion rows.
    for (int i = 0; i < 42; ++i) jacobian[i] = 0.0;
    // t' = t + ρ + φ x t: the columns of φ hold -hat(t).
    double tx = x[0], ty = x[1], tz = x[2];
    jacobian[0 * 6 + 0] = 1.0;
    jacobian[1 * 6 + 1] = 1.0;
    jacobian[2 * 6 + 2] = 1.0;
    jacobian[0 * 6 + 4] = tz;
    jacobian[0 * 6 + 5] = -ty;
    jacobian[1 * 6 + 3] = -tz;
    jacobian[1 * 6 + 5] = tx;
    jacobian[2 * 6 + 3] = ty;
    jacobian[2 * 6 + 4] = -tx;
    // The offset of 3 moves the quaternion's columns under φ, and the stride of 6 keeps whole rows
    // apart: its first entry lands at 3 * 6 + 3 = 21.
    quaternion_jacobian(x[3], x[4], x[5], x[6], jacobian + 3, 6, 3, 4, 5, 6);
    return true;
}

// At least 2, so that the tangent space has at least one dimension.
SphereManifold::SphereManifold(int n) : n_(n) { check_size(n, 2, "SphereManifold"); }
int SphereManifold::ambientSize() const { return n_; }
int SphereManifold::tangentSize() const { return n_ - 1; }

namespace {
// The Householder reflection H = I - beta v v^T with H e_n = x/|x|: v = x/|x| - s e_n,
// s = -sign(x_n) (no cancellation), so H e_n = s x/|x|... handled by the sign of the result.
// Returns |x| (0 when x = 0) and fills v, beta and sign.
double sphere_householder(double const* x, int n, double* v, double& beta, double& sign) {
    double norm2 = 0.0;
    for (int i = 0; i < n; ++i) norm2 += x[i] * x[i];
    double norm = std::sqrt(norm2);
    // The negated test also catches NaN, and the second one an infinite sum of squares. On this
    // return v, beta and sign are left as they were, so callers must test for 0 before using them.
    if (!(norm > 0.0) || !std::isfinite(norm)) return 0.0;
    // u = x/|x|; v = u + sign e_n with sign = sign(u_n): H u = -sign e_n, H e_n = -sign u.
    sign = x[n - 1] >= 0.0 ? 1.0 : -1.0;
    double vv = 0.0;
    for (int i = 0; i < n; ++i) {
        v[i] = x[i] / norm;
        // Adding a term with the sign of u_n makes vv = 2 + 2|u_n|, between 2 and 4, so the
        // division for beta is well conditioned. For x = (3, 4): v = (0.6, 1.8), vv = 3.6, beta =
        // 5/9.
        if (i == n - 1) v[i] += sign;
        vv += v[i] * v[i];
    }
    beta = 2.0 / vv;
    return norm;
}
}  // namespace

bool SphereManifold::plus(double const* x, double const* delta, double* xPlusDelta) const {
    int const n = n_;
    double vbuf[16];
    std::vector<double> vheap;
    double* v = vbuf;
    if (n > 16) {
        vheap.resize(static_cast<std::size_t>(n));
        v = vheap.data();
    }
    double beta = 0.0, sign = 1.0;
    double norm = sphere_householder(x, n, v, beta, sign);
    // A block without a direction has no tangent frame; xPlusDelta is not written.
    if (norm == 0.0) return false;
    double d2 = 0.0;
    for (int i = 0; i < n - 1; ++i) d2 += delta[i] * delta[i];
    double dn = std::sqrt(d2);
    // sin(dn) / dn tends to 1 at 0, where the quotient itself would be 0/0.
    double k = dn == 0.0 ? 1.0 : std::sin(dn) / dn;
    // y = (k δ, cos|δ|) in the frame where x/|x| is -sign e_n: the point is
    // |x| H (k δ, -sign cos|δ|) so that δ = 0 gives x.
    double c = -sign * std::cos(dn);
    // H is applied as y - beta (v·y) v, without forming the matrix. y has unit length, so the
    // result keeps the length |x|, and |δ| is the angle moved in radians. For x = (3, 4), δ = 0
    // gives (3, 4) and δ = π/2 gives (4, -3).
    double vy = 0.0;
    for (int i = 0; i < n - 1; ++i) vy += v[i] * (k * delta[i]);
    vy += v[n - 1] * c;
    for (int i = 0; i < n; ++i) {
        double yi = i == n - 1 ? c : k * delta[i];
        xPlusDelta[i] = norm * (yi - beta * vy * v[i]);
    }
    return true;
}
bool SphereManifold::plusJacobian(double const* x, double* jacobian) const {
    int const n = n_;
    double vbuf[16];
    std::vector<double> vheap;
    double* v = vbuf;
    if (n > 16) {
        vheap.resize(static_cast<std::size_t>(n));
        v = vheap.data();
    }
    double beta = 0.0, sign = 1.0;
    // This must be the same reflection as in plus, since its columns define what each δ_j means.
    // At δ = 0 the cosine has zero slope and k is 1, leaving the first n - 1 columns of H times
    // |x|. For x = (3, 4) that is the column (4, -3), perpendicular to x.
    double norm = sphere_householder(x, n, v, beta, sign);
    if (norm == 0.0) return false;
    // |x| H[:, j] for j < n - 1.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n - 1; ++j)
            jacobian[i * (n - 1) + j] = norm * ((i == j ? 1.0 : 0.0) - beta * v[i] * v[j]);
    return true;
}

SubsetManifold::SubsetManifold(int n, std::vector<int> const& constantIndices) : n_(n) {
    // Runs before the cast to size_t below, which would turn a negative n into a huge allocation.
    check_size(n, 1, "SubsetManifold");
    std::vector<char> fixed(static_cast<std::size_t>(n), 0);
    for (int i : constantIndices) {
        // The range test has to precede the lookup in fixed.
        if (i < 0 || i >= n)
            throw std::invalid_argument("SubsetManifold: constant index " + std::to_string(i) +
                                        " is outside a block of size " + std::to_string(n));
        if (fixed[static_cast<std::size_t>(i)])
            throw std::invalid_argument("SubsetManifold: constant index " + std::to_string(i) +
                                        " appears twice");
        fixed[static_cast<std::size_t>(i)] = 1;
    }
    // free_ ends up ascending whatever the order of constantIndices: n = 5 with {3, 1} gives {0,
    // 2, 4}. If every index is constant it is empty and the tangent size is 0.
    for (int i = 0; i < n; ++i)
        if (!fixed[static_cast<std::size_t>(i)]) free_.push_back(i);
}
int SubsetManifold::ambientSize() const { return n_; }
int SubsetManifold::tangentSize() const { return static_cast<int>(free_.size()); }
bool SubsetManifold::plus(double const* x, double const* delta, double* xPlusDelta) const {
    // Copying the whole block first carries the constant entries over; the free ones are then
    // overwritten.
    for (int i = 0; i < n_; ++i) xPlusDelta[i] = x[i];
    for (std::size_t k = 0; k < free_.size(); ++k) {
        int i = free_[k];
        xPlusDelta[i] = x[i] + delta[k];
    }
    return true;
}
bool SubsetManifold::plusJacobian(double const*, double* jacobian) const {
    int t = tangentSize();
    for (int i = 0; i < n_ * t; ++i) jacobian[i] = 0.0;
    // Tangent column k belongs to ambient row free_[k]; rows of constant entries stay zero. With
    // free_ = {0, 2, 4} the ones are at 0, 7 and 14.
    for (int k = 0; k < t; ++k) jacobian[free_[static_cast<std::size_t>(k)] * t + k] = 1.0;
    return true;
}

ProductManifold::ProductManifold(std::vector<std::shared_ptr<Manifold const> > factors)
    : factors_(std::move(factors)), ambient_(0), tangent_(0) {
    if (factors_.empty()) throw std::invalid_argument("ProductManifold: no factors");
    for (std::size_t i = 0; i < factors_.size(); ++i) {
        // The null test comes before the factor's first use, so the other methods can dereference
        // without checking.
        if (!factors_[i])
            throw std::invalid_argument("ProductManifold: factor " + std::to_string(i) + " is null");
        ambient_ += factors_[i]->ambientSize();
        tangent_ += factors_[i]->tangentSize();
    }
}
int ProductManifold::ambientSize() const { return ambient_; }
int ProductManifold::tangentSize() const { return tangent_; }
bool ProductManifold::plus(double const* x, double const* delta, double* xPlusDelta) const {
    int a = 0, t = 0;
    for (auto const& f : factors_) {
        // a and t are the running offsets into the ambient and tangent vectors. On failure the
        // slices of earlier factors have already been written, so the output is not usable.
        if (!f->plus(x + a, delta + t, xPlusDelta + a)) return false;
        a += f->ambientSize();
        t += f->tangentSize();
    }
    return true;
}
bool ProductManifold::plusJacobian(double const* x, double* jacobian) const {
    // A factor's output depends on its own slice of δ alone, so everything outside the diagonal
    // blocks is zero.
    for (int i = 0; i < ambient_ * tangent_; ++i) jacobian[i] = 0.0;
    double buf[64];
    std::vector<double> heap;
    int a = 0, t = 0;
    for (auto const& f : factors_) {
        int fa = f->ambientSize(), ft = f->tangentSize();
        double* b = buf;
        // A factor writes a dense matrix with its own stride ft, so it needs a buffer rather than
        // its place in the result. An SE3 block (42) fits on the stack; a Euclidean one of size 9
        // (81) does not. b is taken after resize, which may move the storage.
        if (fa * ft > 64) {
            heap.resize(static_cast<std::size_t>(fa * ft));
            b = heap.data();
        }
        if (!f->plusJacobian(x + a, b)) return false;
        // Copies the block to row a and column t. For a quaternion followed by three Euclidean
        // values, the second block starts at 4 * 6 + 3 = 27.
        for (int i = 0; i < fa; ++i)
            for (int j = 0; j < ft; ++j) jacobian[(a + i) * tangent_ + t + j] = b[i * ft + j];
        a += fa;
        t += ft;
    }
    return true;
}

}  // namespace vexo
