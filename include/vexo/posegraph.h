/// @file
/// @brief 3-D pose graphs: g2o files, synthetic sphere graphs.
///
/// A pose graph holds poses (vertices) and measured relative poses between
/// two of them (edges), each with the information matrix (inverse
/// covariance) of its measurement.  A pose is 7 doubles laid out as
/// SE3Manifold lays them: the translation t_x, t_y, t_z, then the unit
/// quaternion q_w, q_x, q_y, q_z of the rotation, so that a vertex's pose is
/// a parameter block as it stands.  A pose maps the vertex's frame to the
/// world's: p_world = R p + t.  An edge from a to b measures T_a⁻¹ T_b.
///
/// The information matrix acts on the error [δt; δθ] (translation first,
/// then a rotation vector), and is stored as its upper triangle row by row:
/// (0,0) (0,1) ... (0,5) (1,1) ... (5,5), 21 values, as the files list it.
///
/// The text format read and written is g2o's for 3-D poses: one record per
/// line,
///   - `VERTEX_SE3:QUAT id x y z qx qy qz qw`
///   - `EDGE_SE3:QUAT from to x y z qx qy qz qw` and the 21 values of the
///     information matrix's upper triangle
///   - `FIX id` (the vertex is held constant)
///
/// with the quaternion's scalar last, as the files have it.  Blank lines and
/// lines starting with # are skipped; fields are separated by spaces or tabs
/// (a carriage return before the newline is ignored); numbers are read with
/// correct rounding.  Vertex ids are 0 to 2147483647, each defined once;
/// records may come in any order, and an edge's vertices may be defined
/// after it.  The quaternions are kept as read (not normalised).
///
/// Every malformed input throws std::runtime_error,
/// `g2o line <k>: expected ...`, naming the line (1-based) and what was
/// expected there: a record type, the fields of a record (by its form), a
/// vertex id, a finite number (naming the field), a quaternion of nonzero
/// length, a symmetric positive definite information matrix, a vertex id not
/// defined before, an edge between two distinct vertices of the file; for
/// example `g2o line 3: expected a finite number for qw, not "x"`.  No
/// partial graph is returned, the reader never looks past the end of its
/// input, and it allocates in proportion to the input.  A file that cannot
/// be opened throws std::runtime_error naming the path
/// (`g2o: cannot open "a.g2o" for reading`).
///
/// Writing gives the vertices, then the FIX records, then the edges, each
/// number with 17 significant digits ("%.17g"), so that a graph read back
/// has the same bits (NaN payloads aside).  A failed write throws
/// std::runtime_error ("g2o: write failed"; for a path that cannot be
/// opened, `g2o: cannot open "a.g2o" for writing`).
///
/// No state is shared: calls on distinct graphs and streams may run in
/// parallel.
#ifndef VEXO_POSEGRAPH_H
#define VEXO_POSEGRAPH_H

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include <vexo/export.h>
#include <vexo/problem.h>

namespace vexo {

/// A pose of a pose graph.
struct PoseGraphVertex {
    int id = 0;  ///< the file's id, 0 to 2147483647
    /// t_x, t_y, t_z, q_w, q_x, q_y, q_z (see the file description).
    double pose[7] = {0, 0, 0, 1, 0, 0, 0};
    bool fixed = false;  ///< held constant (a FIX record)
};

/// A measured relative pose between two vertices.
struct PoseGraphEdge {
    int from = 0;  ///< id of vertex a
    int to = 0;    ///< id of vertex b
    /// The measured T_a⁻¹ T_b, laid out as PoseGraphVertex::pose.
    double measurement[7] = {0, 0, 0, 1, 0, 0, 0};
    /// Upper triangle of the 6x6 information matrix, row by row.
    double information[21] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1};
};

/// A 3-D pose graph: vertices and edges in the order read or made.
struct PoseGraph {
    std::vector<PoseGraphVertex> vertices;  ///< ids distinct
    std::vector<PoseGraphEdge> edges;       ///< between ids of vertices
};

/// A g2o file from in to its end (see the file description); malformed input
/// throws std::runtime_error naming the line.
VEXO_API PoseGraph readG2o(std::istream& in);
/// The g2o file at path, as readG2o(std::istream&); a file that cannot be
/// opened throws std::runtime_error naming the path.
VEXO_API PoseGraph readG2o(std::string const& path);
/// graph as a g2o file to out: a VERTEX_SE3:QUAT line per vertex, a FIX line
/// per fixed vertex, an EDGE_SE3:QUAT line per edge, in the graph's orders,
/// numbers as "%.17g".  Nothing is checked: a graph the reader would reject
/// makes a file it rejects.  A failed write throws std::runtime_error; the
/// lines already written stay in out.
VEXO_API void writeG2o(std::ostream& out, PoseGraph const& graph);
/// graph as a g2o file at path, created or truncated, as
/// writeG2o(std::ostream&, PoseGraph const&); a path that cannot be opened,
/// or a failed write or close, throws std::runtime_error.
VEXO_API void writeG2o(std::string const& path, PoseGraph const& graph);

/// The residual of one edge of the standard pose-graph problem, a functor
/// for AutoDiffCostFunction<RelativePoseError, 6, 7, 7> over the poses of
/// vertices a and b (t, q as PoseGraphVertex::pose).
///
/// With the estimate T_ab = T_a⁻¹ T_b = (t_ab, q_ab) and the measurement
/// (t_m, q_m), the error is e = [t_ab - t_m; 2 vec(q_m⁻¹ q_ab)] (the
/// rotation part is the rotation vector of the discrepancy to second
/// order), and the residual is U e with U the upper Cholesky factor of the
/// information (UᵀU = information), so that |r|² = eᵀ information e.  The
/// quaternions are taken as unit: keep them on a quaternion manifold.
/// Works for double and for dual numbers (arithmetic only); thread-safe.
struct RelativePoseError {
    /// From an edge; std::invalid_argument when its information matrix is
    /// not symmetric positive definite (or holds a NaN).
    explicit RelativePoseError(PoseGraphEdge const& edge) {
        for (int k = 0; k < 3; k++) t_[k] = edge.measurement[k];
        q_[0] = edge.measurement[3];
        for (int k = 1; k < 4; k++) q_[k] = -edge.measurement[3 + k];  // q_m⁻¹ for a unit q_m
        double a[6][6];
        for (int i = 0, k = 0; i < 6; i++)
            for (int j = i; j < 6; j++, k++) a[i][j] = a[j][i] = edge.information[k];
        // information = L Lᵀ column by column; U = Lᵀ.
        for (int j = 0; j < 6; j++) {
            double d = a[j][j];
            for (int k = 0; k < j; k++) d -= u_[k][j] * u_[k][j];
            if (!(d > 0.0) || !std::isfinite(d))
                throw std::invalid_argument("RelativePoseError: information matrix not positive definite");
            u_[j][j] = std::sqrt(d);
            for (int i = j + 1; i < 6; i++) {
                double s = a[i][j];
                for (int k = 0; k < j; k++) s -= u_[k][i] * u_[k][j];
                u_[j][i] = s / u_[j][j];
            }
        }
    }

    /// r = U e for the poses a and b (7 values each).
    template <class T>
    bool operator()(T const* a, T const* b, T* r) const {
        // q_a⁻¹ (t_b - t_a), rotated as v + 2w (u x v) + 2 u x (u x v) for q = (w, u).
        const T w = a[3], ux = -a[4], uy = -a[5], uz = -a[6];
        const T dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
        const T cx = uy * dz - uz * dy, cy = uz * dx - ux * dz, cz = ux * dy - uy * dx;
        T e[6];
        e[0] = dx + 2.0 * (w * cx + (uy * cz - uz * cy)) - t_[0];
        e[1] = dy + 2.0 * (w * cy + (uz * cx - ux * cz)) - t_[1];
        e[2] = dz + 2.0 * (w * cz + (ux * cy - uy * cx)) - t_[2];
        // q_ab = q_a⁻¹ q_b, then q_m⁻¹ q_ab.
        const T pw = w * b[3] - ux * b[4] - uy * b[5] - uz * b[6];
        const T px = w * b[4] + ux * b[3] + uy * b[6] - uz * b[5];
        const T py = w * b[5] - ux * b[6] + uy * b[3] + uz * b[4];
        const T pz = w * b[6] + ux * b[5] - uy * b[4] + uz * b[3];
        e[3] = 2.0 * (q_[0] * px + q_[1] * pw + q_[2] * pz - q_[3] * py);
        e[4] = 2.0 * (q_[0] * py - q_[1] * pz + q_[2] * pw + q_[3] * px);
        e[5] = 2.0 * (q_[0] * pz + q_[1] * py - q_[2] * px + q_[3] * pw);
        for (int i = 0; i < 6; i++) {
            T s = u_[i][i] * e[i];
            for (int j = i + 1; j < 6; j++) s = s + u_[i][j] * e[j];
            r[i] = s;
        }
        return true;
    }

private:
    double t_[3];       // measured translation
    double q_[4];       // the measured rotation's inverse
    double u_[6][6]{};  // upper Cholesky factor of the information
};

/// Adds the standard pose-graph problem of graph to problem: every vertex's
/// pose a parameter block of 7 on the product of R³ and the unit quaternions
/// (ProductManifold of EuclideanManifold(3) and QuaternionManifold: t + δt,
/// exp(δθ) q), every edge a residual block of RelativePoseError with
/// automatic derivatives and no loss, in the graph's order.  The fixed
/// vertices are held constant, or, when none is, the first vertex (which
/// removes the six directions of gauge freedom).
///
/// The blocks are the graph's own pose arrays: the graph must outlive the
/// problem and keep its vertices where they are, and a solve leaves its
/// result in them.  Their quaternions are normalised first.  Throws
/// std::invalid_argument, adding nothing, when an edge names a vertex the
/// graph lacks or joins a vertex to itself, two vertices share an id, a
/// quaternion is zero or not finite, or an information matrix is not
/// positive definite (the message names the edge or vertex by its index);
/// a graph readG2o returned passes.
VEXO_API void addPoseGraph(PoseGraph& graph, Problem& problem);

/// The shape and noise of a synthetic sphere pose graph.
struct SpherePoseGraphOptions {
    int rings = 50;         ///< turns of the spiral, >= 1
    int posesPerRing = 50;  ///< poses on each turn, >= 3
    double radius = 50.0;   ///< of the sphere, > 0
    /// Loop closures from each pose to the turn below, at offsets -width..width
    /// (>= 0; 0 gives one per pose).
    int loopClosureWidth = 1;
    double translationSigma = 0.05;  ///< standard deviation of each measured translation coordinate, >= 0
    double rotationSigma = 0.01;     ///< of each rotation-vector coordinate (radians), >= 0
    std::uint64_t seed = 1;          ///< of the noise
};

/// A sphere of poses with noisy odometry and loop closures, the kind of
/// graph pose-graph solvers are measured on.
///
/// The poses follow a spiral from the south pole to the north: vertex id i
/// of N = rings * posesPerRing lies at latitude -π/2 + π (i + ½) / N and
/// longitude 2π i / posesPerRing, facing out of the sphere (its x axis along
/// the outward normal, its z axis towards the north), so one turn of the
/// spiral is a ring.  Odometry edges join ids i and i + 1; loop closures
/// join each pose i to the poses i - posesPerRing + o of the turn below, o
/// from -loopClosureWidth to loopClosureWidth (those that exist and are not
/// its odometry neighbour), after the odometry in the order of i and o.
/// Every measurement is the true relative pose with Gaussian noise: its
/// translation plus n_t and its rotation times exp(n_θ) (n_t ~ N(0,
/// translationSigma²), n_θ ~ N(0, rotationSigma²) per coordinate), and its
/// information is diag(1/σ_t², 1/σ_t², 1/σ_t², 1/σ_θ², 1/σ_θ², 1/σ_θ²) (1
/// in place of a sigma of 0).  The vertices' poses are the start a solver
/// gets: the odometry measurements chained from the true first pose, which
/// drift as dead reckoning does.  No vertex is fixed.
///
/// The noise is a 64-bit Mersenne twister from seed through the Box-Muller
/// transform, so a seed gives the same graph on every machine with the same
/// C library (std::normal_distribution's algorithm is left to each
/// standard library, so it is not used).  Options out of range throw
/// std::invalid_argument naming the option.
VEXO_API PoseGraph makeSpherePoseGraph(SpherePoseGraphOptions const& options = SpherePoseGraphOptions());

}  // namespace vexo

#endif
