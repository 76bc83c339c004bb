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

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <vexo/export.h>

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
