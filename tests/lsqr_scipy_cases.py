#!/usr/bin/python3
"""Stopping codes and iteration counts of SciPy's LSQR on the problems of
test_sparse_lsqr_options.cpp, with SciPy's default settings (and the damping
named per problem).  The generators are the test's, line for line; run with
Debian's python3-scipy and paste the printed table into the test."""
import numpy as np
import scipy
from scipy.sparse import coo_matrix, csc_matrix
from scipy.sparse.linalg import lsqr


class Lcg:
    """The test's generator: 64-bit LCG, uniform in [-1, 1) from 53 bits."""
    def __init__(self, seed):
        self.s = seed

    def next(self):
        self.s = (self.s * 6364136223846793005 + 1442695040888963407) % 2**64
        return (self.s >> 11) * 2.0**-53 * 2.0 - 1.0


def rank_one_update(n, seed):
    """SciPy's test_lsqr problem: G = I + 1 c^T, c summed from five draws
    of g*g + p*q (numpy broadcasts those vectors over the rows), and b."""
    r = Lcg(seed)
    c = [0.0] * n
    for _ in range(5):
        g = [r.next() for _ in range(n)]
        for j in range(n):
            c[j] = c[j] + g[j] * g[j]
        p = [r.next() for _ in range(n)]
        q = [r.next() for _ in range(n)]
        for j in range(n):
            c[j] = c[j] + p[j] * q[j]
    G = np.array([[(1.0 if i == j else 0.0) + c[j] for j in range(n)] for i in range(n)])
    b = np.array([r.next() for _ in range(n)])
    return csc_matrix(G), b


def lower_bidiagonal(m, n):
    """SciPy's lowerBidiagonalMatrix: diagonal 1..min, subdiagonal 1..,
    with x_true = (n, n-1, ..., 1) and b = A x_true."""
    rows, cols, vals = [], [], []
    for k in range(min(m, n)):
        rows.append(k); cols.append(k); vals.append(k + 1.0)
    for k in range(min(m - 1, n)):
        rows.append(k + 1); cols.append(k); vals.append(k + 1.0)
    A = coo_matrix((vals, (rows, cols)), shape=(m, n)).tocsc()
    x = np.arange(n, 0, -1, dtype=float)
    return A, A @ x


def unit_box(n, seed):
    """test_well_conditioned_problems: I (n x n), b with entries in (0, 1)."""
    r = Lcg(seed)
    return csc_matrix(np.eye(n)), np.array([0.5 * (r.next() + 1.0) + 1e-5 for _ in range(n)])


cases = [
    ("rank-one update 35", *rank_one_update(35, 1), 0.0),
    ("rank-one update 35, damp 1.5", *rank_one_update(35, 1), 1.5),
    ("rank-one update 60", *rank_one_update(60, 7), 0.0),
    ("gh-2466 1x2", csc_matrix(np.array([[1.0, -1.0]])), np.array([4.0]), 0.0),
    ("row (1, 2), b = 3", csc_matrix(np.array([[1.0, 2.0]])), np.array([3.0]), 0.0),
    ("identity 10, ones", csc_matrix(np.eye(10)), np.ones(10), 0.0),
    ("identity 10, box", *unit_box(10, 3), 0.0),
    ("bidiagonal 20x10", *lower_bidiagonal(20, 10), 0.0),
    ("bidiagonal 10x10", *lower_bidiagonal(10, 10), 0.0),
    ("bidiagonal 10x20", *lower_bidiagonal(10, 20), 0.0),
    ("bidiagonal 40x30", *lower_bidiagonal(40, 30), 0.0),
    ("bidiagonal 20x10, damp 0.1", *lower_bidiagonal(20, 10), 0.1),
]
print("// SciPy", scipy.__version__)
for name, A, b, damp in cases:
    out = lsqr(A, b, damp=damp)
    print('{"%s", %d, %d},' % (name, out[1], out[2]))
