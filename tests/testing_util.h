// Helpers shared by the dense-matrix tests.
#ifndef VEXO_TESTING_UTIL_H
#define VEXO_TESTING_UTIL_H

#include <Eigen/Core>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <vexo/matrix.h>

namespace vexo_test {

constexpr double eps = std::numeric_limits<double>::epsilon();

// An m x n matrix from its elements in row-major order.
inline vexo::Matrix make(int m, int n, std::vector<double> const& v) {
    vexo::Matrix a(m, n);
    for (int k = 0; k < m * n; k++) a[k] = v.at(k);
    return a;
}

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

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Same shape and the same bits in every element.
inline bool unchanged(vexo::Matrix const& a, vexo::Matrix const& before) {
    return a.m == before.m && a.n == before.n &&
           std::memcmp(a.data, before.data, sizeof(double) * (size_t)a.m * a.n) == 0;
}

}  // namespace vexo_test

#endif
