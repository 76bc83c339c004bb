#!/usr/bin/python3
"""Reference timing: scipy.sparse.linalg.lsqr on the 2-D smoothing problem of
bench_sparse.cpp (BM_SparseLsqr), with the same settings as SparseMatrix::lsqr.

    /usr/bin/python3 bench/lsqr_scipy.py [N ...]     (grid side, default 316 1000)

Prints the iteration count, the time per iteration, and the time of the two
products of one iteration (A @ v and A.T @ u) for scale.

    /usr/bin/python3 bench/lsqr_scipy.py --random

times one iteration on the hashed 200,000 x 50,000 matrix with 8 entries
per column of BM_LsqrStep* (zero tolerances, a fixed number of steps).
"""
import os
import sys
import time

# One thread, as the C++ side runs: a threaded BLAS only contends on the
# short vector operations of each iteration.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np
import scipy.sparse as sp
from scipy.sparse.linalg import lsqr


def smoothing(N, lam=2.0):
    n = N * N
    I = sp.identity(n, format="csr")
    d1 = sp.diags([-np.ones(N), np.ones(N - 1)], [0, 1], shape=(N - 1, N))  # x[k+1] - x[k]
    Dx = sp.kron(sp.identity(N), d1)  # along a grid row
    Dy = sp.kron(d1, sp.identity(N))  # across grid rows
    A = sp.vstack([I, lam * Dx, lam * Dy]).tocsr()
    gi, gj = np.divmod(np.arange(n), N)
    u, v = (gi + 0.5) / N, (gj + 0.5) / N
    d = np.sin(6.0 * u) * np.cos(4.0 * v) + 0.3 * (((gi * 7 + gj * 13) % 11) / 10.0 - 0.5)
    b = np.concatenate([d, np.zeros(A.shape[0] - n)])
    return A, b


ROWS, COLS, PER_COL, STEPS = 200000, 50000, 8, 40


def mix(z):
    """The 64-bit hash of bench_sparse.cpp, on arrays (wrapping arithmetic)."""
    z = (z + np.uint64(1)) * np.uint64(0x9E3779B97F4A7C15)
    z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return z ^ (z >> np.uint64(31))


def hashed():
    with np.errstate(over="ignore"):
        z = mix(np.arange(COLS * PER_COL, dtype=np.uint64))
    rows = (z % np.uint64(ROWS)).astype(np.int32)
    vals = (z >> np.uint64(11)).astype(np.float64) * 2.0**-53 * 2.0 - 1.0
    # Sorted by (row, value) within each column, as the C++ side stores them.
    order = np.lexsort((vals, rows, np.repeat(np.arange(COLS), PER_COL)))
    A = sp.csc_matrix((vals[order], rows[order], np.arange(0, COLS * PER_COL + 1, PER_COL)),
                      shape=(ROWS, COLS))
    i = np.arange(ROWS)
    b = ((i * 7919) % 1000) / 1000.0 - 0.5
    return A, b


def random_main():
    A, b = hashed()
    t, res = best_of(lambda: lsqr(A, b, damp=0.0, atol=0.0, btol=0.0, conlim=0.0, iter_lim=STEPS), 5)
    AT = A.T
    u = np.full(ROWS, 1e-3)
    v = np.full(COLS, 1e-3)
    tp, _ = best_of(lambda: (A @ v, AT @ u), 20)
    print(f"hashed {ROWS}x{COLS} nnz={A.nnz} istop={res[1]} iters={res[2]} "
          f"time/iter={t / res[2] * 1e3:.3f} ms  two products={tp * 1e3:.3f} ms")


def best_of(f, reps):
    best = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        r = f()
        best = min(best, time.perf_counter() - t0)
    return best, r


def main():
    if sys.argv[1:] == ["--random"]:
        return random_main()
    sizes = [int(a) for a in sys.argv[1:]] or [316, 1000]
    for N in sizes:
        A, b = smoothing(N)
        m, n = A.shape
        reps = 5 if n <= 200000 else 2
        t, res = best_of(lambda: lsqr(A, b, damp=0.0, atol=1e-9, btol=1e-9, conlim=1e5,
                                       iter_lim=4 * (m + n) + 200), reps)
        itn = res[2]
        AT = A.T
        x = np.full(n, 1e-3)
        y = np.full(m, 1e-3)
        tp, _ = best_of(lambda: (A @ x, AT @ y), 20)
        print(f"N={N} n={n} nnz={A.nnz} istop={res[1]} iters={itn} "
              f"time/iter={t / itn * 1e3:.3f} ms  two products={tp * 1e3:.3f} ms")


if __name__ == "__main__":
    main()
