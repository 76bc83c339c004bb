// Helpers and constants shared by the tests.
#ifndef VEXO_TESTING_UTIL_H
#define VEXO_TESTING_UTIL_H

#include <Eigen/Core>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <vexo/matrix.h>
#include <vexo/quaternion.h>

namespace vexo_test {

constexpr double eps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

// An m x n matrix from its elements in row-major order.
inline vexo::Matrix make(int m, int n, std::vector<double> const& v) {
    vexo::Matrix a(m, n);
    for (int k = 0; k < m * n; k++) a[k] = v.at(k);
    return a;
}

// A column from its elements.
inline vexo::Matrix column(std::vector<double> const& v) { return make((int)v.size(), 1, v); }

// Uniform entries in [-1, 1), reproducible from the seed.
inline vexo::Matrix random_matrix(int m, int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    vexo::Matrix a(m, n);
    for (int k = 0; k < m * n; k++) a[k] = u(gen);
    return a;
}

inline Eigen::MatrixXd to_eigen(vexo::Matrix const& a) {
    Eigen::MatrixXd e(a.m, a.n);
    for (int i = 0; i < a.m; i++)
        for (int j = 0; j < a.n; j++) e(i, j) = a.get(i, j);
    return e;
}

// The stored elements in storage order, as one vector.
inline Eigen::VectorXd to_eigen_vector(vexo::Matrix const& a) {
    return Eigen::Map<const Eigen::VectorXd>(a.data, (long)a.m * a.n);
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Same shape and the same bits in every element.
inline bool same_bits(vexo::Matrix const& a, vexo::Matrix const& b) {
    return a.m == b.m && a.n == b.n && std::memcmp(a.data, b.data, sizeof(double) * (size_t)a.m * a.n) == 0;
}
inline bool unchanged(vexo::Matrix const& a, vexo::Matrix const& before) { return same_bits(a, before); }

// Gauss-Jordan with partial pivoting, element by element.
inline vexo::Matrix gauss_jordan_reference(vexo::Matrix const& a) {
    int m = a.m;
    vexo::Matrix W = a.copy(), X = vexo::Matrix::eye(m);
    for (int i = 0; i < m; i++) {
        double best = 0.0;
        int p = i;
        for (int r = i; r < m; r++)
            if (std::fabs(W(r, i)) > best) p = r, best = std::fabs(W(r, i));
        for (int c = 0; c < m; c++) std::swap(W(i, c), W(p, c)), std::swap(X(i, c), X(p, c));
        double s = 1.0 / W(i, i);
        for (int c = 0; c < m; c++) W(i, c) = W(i, c) * s, X(i, c) = X(i, c) * s;
        for (int r = 0; r < m; r++) {
            if (r == i) continue;
            double f = W(r, i);
            for (int c = 0; c < m; c++) W(r, c) = W(r, c) - W(i, c) * f, X(r, c) = X(r, c) - X(i, c) * f;
        }
    }
    return X;
}

// A unit quaternion from a non-normalised one, with the library kept out.
inline vexo::Quaternion unit_quaternion(double w, double x, double y, double z) {
    double l = std::sqrt(w * w + x * x + y * y + z * z);
    return vexo::Quaternion(w / l, vexo::Vec3<double>(x / l, y / l, z / l));
}

}  // namespace vexo_test

#endif
