// Problem::evaluate on registration and pose-graph problems through analytic,
// automatic and numeric derivatives, against cost, residuals, gradient and
// Jacobian derived by hand at identity, quarter and half turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <vexo/posegraph.h>
#include <vexo/problem.h>
#include <vexo/quaternion.h>
#include <vexo/se3.h>
#include <vexo/so3.h>

namespace {

using vexo::FixedMatrix;
using vexo::FixedVector;
using M3 = FixedMatrix<double, 3, 3>;
using V3 = FixedVector<double, 3>;

constexpr double eps = std::numeric_limits<double>::epsilon();
double const h = std::sqrt(0.5);
// cost.h's accuracy of central differences per entry, relative to max(|r|, |x| |dr/dx|).
double const kCentralAccuracy = 1e-10;

V3 vec3(double x, double y, double z) { return V3{{x, y, z}}; }
V3 vec3(double const* p) { return vec3(p[0], p[1], p[2]); }
vexo::Quaternion quat(double const* q) {
    return vexo::Quaternion(q[0], vexo::Vec3<double>(q[1], q[2], q[3]));
}
M3 mat3(double const (&r)[3][3]) {
    M3 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = r[i][j];
    return m;
}

// M(q) = [-vᵀ; wI - hat(v)] for q = (w, v): the quaternion part of both
// manifolds' plusJacobian is ½M, and MᵀM = I for a unit q.
FixedMatrix<double, 4, 3> quat_m(double const* q) {
    FixedMatrix<double, 4, 3> m;
    m.setBlock(0, 0, FixedMatrix<double, 1, 3>{{-q[1], -q[2], -q[3]}});
    m.setBlock(1, 0, M3::eye() * q[0] - vexo::hat(vec3(q + 1)));
    return m;
}

// An analytic cost knows its tangent Jacobian Jt (left perturbations,
// translation first) and reports Jt L in the 7 ambient coordinates (t, q),
// L a left inverse of the manifold's plusJacobian P, so that the problem's
// (Jt L) P is Jt.  SE3Manifold: P = [I, -hat(t); 0, ½M], L = [I, 2 hat(t)
// Mᵀ; 0, 2Mᵀ].  R³ x quaternions: P = [I, 0; 0, ½M], L = [I, 0; 0, 2Mᵀ].
template <int N>
void lift(FixedMatrix<double, N, 6> const& Jt, double const* x, bool se3, double* J) {
    FixedMatrix<double, 3, 4> Mt2 = quat_m(x + 3).transpose() * 2.0;
    FixedMatrix<double, N, 3> Jtr = Jt.template block<N, 3>(0, 0);
    FixedMatrix<double, N, 4> Jq = Jt.template block<N, 3>(0, 3) * Mt2;
    if (se3) Jq = Jq + Jtr * (vexo::hat(vec3(x)) * Mt2);
    FixedMatrix<double, N, 7> out;
    out.setBlock(0, 0, Jtr);
    out.setBlock(0, 3, Jq);
    std::copy(out.data, out.data + N * 7, J);
}

// R(q) p for a unit quaternion: p + 2w (v x p) + 2 v x (v x p).
template <class T>
void rotate(T const* q, T const* p, T* out) {
    T c[3] = {q[2] * p[2] - q[3] * p[1], q[3] * p[0] - q[1] * p[2], q[1] * p[1] - q[2] * p[0]};
    T cc[3] = {q[2] * c[2] - q[3] * c[1], q[3] * c[0] - q[1] * c[2], q[1] * c[1] - q[2] * c[0]};
    for (int i = 0; i < 3; ++i) out[i] = p[i] + 2.0 * (q[0] * c[i] + cc[i]);
}

// Point-to-point registration on an SE(3) block (t, q): r = R p + t - y.
struct PointResidual {
    double p[3], y[3];
    template <class T>
    bool operator()(T const* pose, T* r) const {
        T pt[3] = {T(p[0]), T(p[1]), T(p[2])}, rp[3];
        rotate(pose + 3, pt, rp);
        for (int i = 0; i < 3; ++i) r[i] = rp[i] + pose[i] - y[i];
        return true;
    }
};

struct PointAnalytic : vexo::SizedCostFunction<3, 7> {
    PointResidual f;
    explicit PointAnalytic(PointResidual const& f_) : f(f_) {}
    bool evaluate(double const* const* x, double* r, double** J) const override {
        vexo::SE3d T =
            vexo::SE3d::fromQuaternion(quat(x[0] + 3), vexo::Vec3<double>(x[0][0], x[0][1], x[0][2]));
        V3 w = T * vec3(f.p);
        for (int i = 0; i < 3; ++i) r[i] = w[i] - f.y[i];
        if (J && J[0]) lift<3>(T.actionJacobianLeft(vec3(f.p)), x[0], true, J[0]);
        return true;
    }
};

// The pose-graph edge of posegraph.h, r = U [R_aᵀ (t_b - t_a) - t_m; 2 vec(q_m⁻¹ q_a⁻¹ q_b)],
// with its Jacobian from so3.h's.
struct RelativePoseAnalytic : vexo::SizedCostFunction<6, 7, 7> {
    V3 tm;
    vexo::Quaternion qm;
    FixedMatrix<double, 6, 6> U;
    bool evaluate(double const* const* x, double* r, double** J) const override {
        double const *a = x[0], *b = x[1];
        vexo::Quaternion qa = quat(a + 3), qb = quat(b + 3);
        vexo::SO3d Rai = vexo::SO3d::fromQuaternion(qa).inverse(),
                   Rmi = vexo::SO3d::fromQuaternion(qm).inverse();
        V3 d = vec3(b) - vec3(a);
        vexo::Quaternion qe = qm.conjugate() * qa.conjugate() * qb;
        FixedVector<double, 6> e;
        e.setBlock(0, 0, Rai * d - tm);
        e.setBlock(3, 0, vec3(2 * qe.v.x, 2 * qe.v.y, 2 * qe.v.z));
        FixedVector<double, 6> ue = U * e;
        std::copy(ue.data, ue.data + 6, r);
        if (!J) return true;
        // δθ_a moves R_a⁻¹ by dInv; q_e = (q_m⁻¹ q_a⁻¹) q_b takes that by
        // Ad(q_m⁻¹) and δθ_b by Ad(q_m⁻¹ q_a⁻¹); 2 vec(exp(δ) q_e) moves by
        // (w_e I - hat(v_e)) δ.
        M3 dInv = vexo::SO3d::fromQuaternion(qa).inverseJacobianLeft(), unused, dA, dB;
        vexo::SO3d::composeJacobiansLeft(Rmi, Rai, unused, dA);
        vexo::SO3d::composeJacobiansLeft(Rmi * Rai, vexo::SO3d::fromQuaternion(qb), unused, dB);
        M3 K = M3::eye() * qe.s - vexo::hat(vec3(qe.v.x, qe.v.y, qe.v.z));
        FixedMatrix<double, 6, 6> Ja = FixedMatrix<double, 6, 6>::zeros(), Jb = Ja;
        Ja.setBlock(0, 0, -Rai.actionJacobianPoint());
        Ja.setBlock(0, 3, Rai.actionJacobianLeft(d) * dInv);
        Ja.setBlock(3, 3, K * dA * dInv);
        Jb.setBlock(0, 0, Rai.actionJacobianPoint());
        Jb.setBlock(3, 3, K * dB);
        if (J[0]) lift<6>(U * Ja, a, false, J[0]);
        if (J[1]) lift<6>(U * Jb, b, false, J[1]);
        return true;
    }
};

enum class Kind { Analytic, Automatic, Numeric, AddPoseGraph };
char const* name(Kind k) {
    switch (k) {
        case Kind::Analytic: return "analytic";
        case Kind::Automatic: return "automatic";
        case Kind::Numeric: return "numeric";
        case Kind::AddPoseGraph: return "addPoseGraph";
    }
    return "";
}

std::vector<double> dense(vexo::SparseMatrix const& S) {
    std::vector<double> d(static_cast<std::size_t>(S.m * S.n), 0.0);
    for (int j = 0; j < S.n; ++j)
        for (int k = S.col_start[j]; k < S.col_start[j + 1]; ++k)
            d[static_cast<std::size_t>(S.row_index[k] * S.n + j)] += S.values[k];
    return d;
}

void expect_near_all(std::vector<double> const& got, std::vector<double> const& want, double tol, int columns,
                     char const* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], want[k], tol) << what << " (" << k / static_cast<std::size_t>(columns) << ", "
                                          << k % static_cast<std::size_t>(columns) << ")";
}

// What evaluate() gives, and what it should.
struct Evaluation {
    double cost = 0;
    std::vector<double> r, g, J;
};

Evaluation evaluate(vexo::Problem const& problem) {
    Evaluation e;
    vexo::SparseMatrix S(0, 0, 1);
    EXPECT_TRUE(problem.evaluate(&e.cost, &e.r, &e.g, &S));
    EXPECT_EQ(S.m, problem.numResiduals());
    e.J = dense(S);
    return e;
}

// Cost ½|r|² and gradient Jᵀr of hand-derived r and J (rows x n).
void complete(Evaluation& want, int n) {
    want.cost = 0;
    want.g.assign(static_cast<std::size_t>(n), 0.0);
    for (std::size_t i = 0; i < want.r.size(); ++i) {
        want.cost += 0.5 * want.r[i] * want.r[i];
        for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j)
            want.g[j] += want.J[i * static_cast<std::size_t>(n) + j] * want.r[i];
    }
}

// Exact derivatives agree with the hand values to rounding, 16 ε times
// scale (a bound on |r| and |J|); central differences to kCentralAccuracy
// times scaleNumeric (a bound on max(|r|, |x| |dr/dx|) times the largest
// column sum of P).  The gradient Jᵀr carries those times Σ|r|.
void expect_matches(Evaluation const& got, Evaluation const& want, Kind kind, int n, double scale,
                    double scaleNumeric) {
    double const exact = 16 * eps * scale;
    double const tolJ = kind == Kind::Numeric ? kCentralAccuracy * scaleNumeric : exact;
    double rsum = 0;
    for (double v : want.r) rsum += std::abs(v);
    EXPECT_NEAR(got.cost, want.cost, exact);
    expect_near_all(got.r, want.r, exact, 1, "residual");
    expect_near_all(got.J, want.J, tolJ, n, "jacobian");
    expect_near_all(got.g, want.g, kind == Kind::Numeric ? tolJ * rsum : exact * (1 + rsum), 1, "gradient");
}

// Three points registered by three poses, each with its rotation matrix
// written out: r_i = R p_i + t - y_i, J_i = [I, -hat(R p_i + t)].
TEST(ProblemDerivatives, RegistrationOnSE3MatchesHandComputedValues) {
    struct Pose {
        char const* name;
        double x[7];
        double R[3][3];
    } const poses[] = {
        {"identity", {0, 0, 0, 1, 0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"quarter turn about z", {1, 2, 3, h, 0, 0, h}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {"half turn about x (w = 0)", {-1, 0.5, 2, 0, 1, 0, 0}, {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
    };
    PointResidual const points[] = {
        {{1, 0, 0}, {1, 0.5, 0}}, {{0, 2, -1}, {-1, 1, 2}}, {{0.5, -1, 1.5}, {0, 0, 1}}};
    Evaluation exact[2];
    for (Pose const& pose : poses) {
        SCOPED_TRACE(pose.name);
        Evaluation want;
        for (PointResidual const& pt : points) {
            double w[3];
            for (int i = 0; i < 3; ++i)
                w[i] = pose.R[i][0] * pt.p[0] + pose.R[i][1] * pt.p[1] + pose.R[i][2] * pt.p[2] + pose.x[i];
            double const rows[3][6] = {
                {1, 0, 0, 0, w[2], -w[1]}, {0, 1, 0, -w[2], 0, w[0]}, {0, 0, 1, w[1], -w[0], 0}};
            for (int i = 0; i < 3; ++i) {
                want.r.push_back(w[i] - pt.y[i]);
                want.J.insert(want.J.end(), rows[i], rows[i] + 6);
            }
        }
        complete(want, 6);
        for (Kind kind : {Kind::Analytic, Kind::Automatic, Kind::Numeric}) {
            SCOPED_TRACE(name(kind));
            double x[7];
            std::copy(pose.x, pose.x + 7, x);
            vexo::Problem problem;
            problem.addParameterBlock(x, 7, std::make_shared<vexo::SE3Manifold>());
            for (PointResidual const& pt : points) {
                std::shared_ptr<vexo::CostFunction> cost;
                if (kind == Kind::Analytic) cost = std::make_shared<PointAnalytic>(pt);
                if (kind == Kind::Automatic)
                    cost = std::make_shared<vexo::AutoDiffCostFunction<PointResidual, 3, 7>>(pt);
                if (kind == Kind::Numeric)
                    cost = std::make_shared<vexo::NumericDiffCostFunction<PointResidual, 3, 7>>(pt);
                problem.addResidualBlock(cost, nullptr, x);
            }
            Evaluation got = evaluate(problem);
            // |r| <= 5 and |x| |dr/dx| <= max(|t|, 2 |p|) <= 5; P's columns
            // sum to <= 1 + |t_y| + |t_z| <= 6.
            expect_matches(got, want, kind, 6, 5, 5 * 6);
            if (kind != Kind::Numeric) exact[static_cast<int>(kind)] = got;
        }
        // Analytic against automatic directly.
        expect_near_all(exact[0].J, exact[1].J, 8 * eps * 5, 6, "analytic vs automatic");
        expect_near_all(exact[0].g, exact[1].g, 8 * eps * 50, 1, "analytic vs automatic gradient");
    }
}

// A 3-pose graph with a loop, poses laid out as posegraph.h's (t, q) on
// R³ x quaternions:
//   T0 = identity, T1 = ((1, 0, 0), quarter turn about z),
//   T2 = ((1, 1, 2), half turn about z),
// edges 0->1 measured exactly, 1->2 off by (0, -0.5, 0) in translation and a
// quarter turn about z with a non-diagonal information, 0->2 off by (0.5, 0,
// 0) and a quarter turn about -x.  Per edge, with d = t_b - t_a, R_s =
// R_mᵀ R_aᵀ and q_e = q_m⁻¹ q_a⁻¹ q_b = (w_e, v_e), K = w_e I - hat(v_e):
//   dr/d(δt_a, δθ_a, δt_b, δθ_b) = U [-R_aᵀ, R_aᵀ hat(d), R_aᵀ, 0; 0, -K R_s, 0, K R_s].
TEST(ProblemDerivatives, PoseGraphMatchesHandComputedValues) {
    M3 const I = M3::eye(), R1 = mat3({{0, -1, 0}, {1, 0, 0}, {0, 0, 1}});
    struct Edge {
        int a, b;
        double tm[3], qm[4];
        M3 Ra, Rm;
        V3 d, et;
        double qe[4];
        double U[6][6];
    };
    double const U1[6][6] = {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0},
                             {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}};
    double const U2[6][6] = {{2, 1, 0, 0, 0, 0},   {0, 2, 0, 0, 0, 0}, {0, 0, 2, 0, 0, 0},
                             {0, 0, 0, 1, 0.5, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 3}};
    std::vector<Edge> edges(3);
    // R_a^T d = (1, 0, 0) = t_m; q_ab = q_m.
    edges[0] = {0, 1, {1, 0, 0}, {h, 0, 0, h}, I, R1, vec3(1, 0, 0), vec3(0, 0, 0), {1, 0, 0, 0}, {}};
    // R_1ᵀ (0, 1, 2) = (1, 0, 2); q_1⁻¹ q_2 = (h, 0, 0, h) against q_m = 1.
    edges[1] = {1, 2, {1, 0.5, 2}, {1, 0, 0, 0}, R1, I, vec3(0, 1, 2), vec3(0, -0.5, 0), {h, 0, 0, h}, {}};
    // q_m = (0, 0, h, h), a half turn about (0, 1, 1)/√2: q_m⁻¹ q_2 = (h, -h, 0, 0).
    edges[2] = {0,
                2,
                {0.5, 1, 2},
                {0, 0, h, h},
                I,
                mat3({{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}),
                vec3(1, 1, 2),
                vec3(0.5, 0, 0),
                {h, -h, 0, 0},
                {}};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 6; ++i)
            std::copy(k == 1 ? U2[i] : U1[i], (k == 1 ? U2[i] : U1[i]) + 6,
                      edges[static_cast<std::size_t>(k)].U[i]);
    auto make_graph = [&] {
        vexo::PoseGraph g;
        double const poses[3][7] = {{0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, h, 0, 0, h}, {1, 1, 2, 0, 0, 0, 1}};
        for (int v = 0; v < 3; ++v) {
            vexo::PoseGraphVertex vx;
            vx.id = v;
            std::copy(poses[v], poses[v] + 7, vx.pose);
            g.vertices.push_back(vx);
        }
        for (Edge const& e : edges) {
            vexo::PoseGraphEdge pe;
            pe.from = e.a;
            pe.to = e.b;
            std::copy(e.tm, e.tm + 3, pe.measurement);
            std::copy(e.qm, e.qm + 4, pe.measurement + 3);
            for (int i = 0, k = 0; i < 6; ++i)  // information = UᵀU, upper triangle
                for (int j = i; j < 6; ++j, ++k) {
                    double s = 0;
                    for (int l = 0; l < 6; ++l) s += e.U[l][i] * e.U[l][j];
                    pe.information[k] = s;
                }
            g.edges.push_back(pe);
        }
        return g;
    };

    // The hand values, all 18 tangent columns variable.
    Evaluation want;
    want.J.assign(18 * 18, 0.0);
    for (std::size_t k = 0; k < edges.size(); ++k) {
        Edge const& e = edges[k];
        M3 K = I * e.qe[0] - vexo::hat(vec3(e.qe + 1)), KRs = K * e.Rm.transpose() * e.Ra.transpose();
        FixedMatrix<double, 6, 6> Ja = FixedMatrix<double, 6, 6>::zeros(), Jb = Ja;
        Ja.setBlock(0, 0, -e.Ra.transpose());
        Ja.setBlock(0, 3, e.Ra.transpose() * vexo::hat(e.d));
        Ja.setBlock(3, 3, -KRs);
        Jb.setBlock(0, 0, e.Ra.transpose());
        Jb.setBlock(3, 3, KRs);
        double const err[6] = {e.et[0], e.et[1], e.et[2], 2 * e.qe[1], 2 * e.qe[2], 2 * e.qe[3]};
        for (int i = 0; i < 6; ++i) {
            double ri = 0;
            for (int j = 0; j < 6; ++j) ri += e.U[i][j] * err[j];
            want.r.push_back(ri);
            for (int c = 0; c < 12; ++c) {
                double s = 0;
                for (int j = 0; j < 6; ++j) s += e.U[i][j] * (c < 6 ? Ja(j, c) : Jb(j, c - 6));
                int const col = c < 6 ? 6 * e.a + c : 6 * e.b + c - 6;
                want.J[(6 * k + static_cast<std::size_t>(i)) * 18 + static_cast<std::size_t>(col)] = s;
            }
        }
    }
    // addPoseGraph holds vertex 0 constant: its columns are zero.
    Evaluation wantFixed = want;
    for (std::size_t i = 0; i < 18; ++i)
        for (std::size_t c = 0; c < 6; ++c) wantFixed.J[i * 18 + c] = 0.0;
    complete(want, 18);
    complete(wantFixed, 18);
    // r = 0, (-0.5, -1, 0, 0, 0, 3√2), (0.5, 0, 0, -√2, 0, 0).
    EXPECT_NEAR(want.cost, 0.5 * (0.25 + 1 + 18 + 0.25 + 2), 32 * eps);

    Evaluation exact[2];
    for (Kind kind : {Kind::Analytic, Kind::Automatic, Kind::Numeric, Kind::AddPoseGraph}) {
        SCOPED_TRACE(name(kind));
        vexo::PoseGraph graph = make_graph();
        vexo::Problem problem;
        if (kind == Kind::AddPoseGraph) {
            vexo::addPoseGraph(graph, problem);
        } else {
            for (vexo::PoseGraphVertex& v : graph.vertices)
                problem.addParameterBlock(v.pose, 7,
                                          std::make_shared<vexo::ProductManifold>(
                                              std::vector<std::shared_ptr<vexo::Manifold const>>{
                                                  std::make_shared<vexo::EuclideanManifold>(3),
                                                  std::make_shared<vexo::QuaternionManifold>()}));
            for (std::size_t k = 0; k < edges.size(); ++k) {
                Edge const& e = edges[k];
                vexo::RelativePoseError f(graph.edges[k]);
                std::shared_ptr<vexo::CostFunction> cost;
                if (kind == Kind::Analytic) {
                    auto c = std::make_shared<RelativePoseAnalytic>();
                    c->tm = vec3(e.tm);
                    c->qm = quat(e.qm);
                    for (int i = 0; i < 6; ++i)
                        for (int j = 0; j < 6; ++j) c->U(i, j) = e.U[i][j];
                    cost = c;
                }
                if (kind == Kind::Automatic)
                    cost = std::make_shared<vexo::AutoDiffCostFunction<vexo::RelativePoseError, 6, 7, 7>>(f);
                if (kind == Kind::Numeric)
                    cost =
                        std::make_shared<vexo::NumericDiffCostFunction<vexo::RelativePoseError, 6, 7, 7>>(f);
                problem.addResidualBlock(cost, nullptr, graph.vertices[static_cast<std::size_t>(e.a)].pose,
                                         graph.vertices[static_cast<std::size_t>(e.b)].pose);
            }
        }
        Evaluation got = evaluate(problem);
        // U's rows sum to <= 3, so |r| <= 5 and |x| |dr/dx| <= 3 max(|t| |R|, 2 |d|) <= 15;
        // P's columns sum to <= 1.
        expect_matches(got, kind == Kind::AddPoseGraph ? wantFixed : want, kind, 18, 15, 15);
        if (kind == Kind::Analytic || kind == Kind::Automatic) exact[static_cast<int>(kind)] = got;
    }
    expect_near_all(exact[0].J, exact[1].J, 8 * eps * 20, 18, "analytic vs automatic");
    expect_near_all(exact[0].g, exact[1].g, 8 * eps * 100, 1, "analytic vs automatic gradient");
}

}  // namespace
