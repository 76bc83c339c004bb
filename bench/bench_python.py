#!/usr/bin/python3
"""The module vexo beside SciPy on the same calls, one thread each.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/bench_python.py [--quick]

Rotation conversions and Rotation.apply over 10^6 rotations, LSQR on the
300 x 300 smoothing grid of bench/lsqr_scipy.py, spsolve on a 300 x 300
grid Laplacian.  Prints the best of a few runs for each side and the ratio
(SciPy's time over ours), and the binding overhead of the grid LSQR: the
share of the call outside the C++ solver (SciPy's CSC borrowed and checked,
b copied, the result wrapped), from the solver's own time the call reports.
"""
import os
import sys
import time

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla
from scipy.spatial.transform import Rotation

import vexo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsqr_scipy import smoothing  # noqa: E402


def best(f, runs):
    t = float("inf")
    for _ in range(runs):
        s = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - s)
    return t


def row(name, ours, theirs):
    print(f"{name:<34} {ours * 1e3:10.2f} ms {theirs * 1e3:10.2f} ms {theirs / ours:8.2f}x")


def main():
    quick = "--quick" in sys.argv
    n = 100000 if quick else 1000000
    runs = 3 if quick else 5
    vexo.set_threads(1)
    r = Rotation.random(n, random_state=1)
    qs = r.as_quat()
    q = vexo.quat_from_scipy(qs)
    R = r.as_matrix()
    rv = r.as_rotvec()
    eu = r.as_euler("ZYX")
    p = np.random.default_rng(2).standard_normal((n, 3))
    print(f"{'call (' + str(n) + ' rotations)':<34} {'vexo':>13} {'SciPy':>13} {'SciPy/vexo':>9}")
    row("quaternion -> matrix", best(lambda: vexo.quat_to_matrix(q), runs),
        best(lambda: Rotation.from_quat(qs).as_matrix(), runs))
    row("matrix -> quaternion", best(lambda: vexo.quat_from_matrix(R), runs),
        best(lambda: Rotation.from_matrix(R).as_quat(), runs))
    row("rotation vector -> quaternion", best(lambda: vexo.quat_from_rotvec(rv), runs),
        best(lambda: Rotation.from_rotvec(rv).as_quat(), runs))
    row("quaternion -> rotation vector", best(lambda: vexo.quat_to_rotvec(q), runs),
        best(lambda: Rotation.from_quat(qs).as_rotvec(), runs))
    row("Euler ZYX -> quaternion", best(lambda: vexo.quat_from_euler("ZYX", eu), runs),
        best(lambda: Rotation.from_euler("ZYX", eu).as_quat(), runs))
    row("quaternion -> Euler ZYX", best(lambda: vexo.quat_to_euler(q, "ZYX"), runs),
        best(lambda: Rotation.from_quat(qs).as_euler("ZYX"), runs))
    row("apply (one rotation per point)", best(lambda: vexo.quat_apply(q, p), runs),
        best(lambda: r.apply(p), runs))
    rs = Rotation.from_quat(qs[0])
    row("apply (one rotation, all points)", best(lambda: vexo.quat_apply(q[0], p), runs),
        best(lambda: rs.apply(p), runs))

    N = 100 if quick else 300
    A, b = smoothing(N)
    A = A.tocsc()
    kw = dict(atol=1e-9, btol=1e-9, conlim=1e5)
    ours = vexo.lsqr(A, b, **kw)
    theirs = sla.lsqr(A, b, **kw)
    print(f"lsqr {N}x{N} grid: istop {ours.istop}/{theirs[1]}, iterations {ours.iterations}/{theirs[2]}, "
          f"max |x - x_scipy| {np.abs(ours.x - theirs[0]).max():.1e}")
    lruns = 3
    t_ours = best(lambda: vexo.lsqr(A, b, **kw), lruns)
    row(f"lsqr {N}x{N} grid", t_ours, best(lambda: sla.lsqr(A, b, **kw), lruns))
    assert vexo._view_arrays(A, strict=True) == (A.indptr.ctypes.data, A.indices.ctypes.data, A.data.ctypes.data)
    # The binding's share: the whole call against the C++ solver's own time
    # inside it, per call; the median over the calls.
    shares = []
    for _ in range(lruns + 2):
        s = time.perf_counter()
        res = vexo.lsqr(A, b, **kw)
        t = time.perf_counter() - s
        shares.append((t - res._solver_seconds) / t)
    shares.sort()
    print(f"binding overhead on the grid lsqr: {100 * shares[len(shares) // 2]:.2f} % of the call "
          f"(median of {len(shares)}; range {100 * shares[0]:.2f}-{100 * shares[-1]:.2f} %), SciPy's CSC borrowed")

    t1 = sp.diags([-1, 2, -1], [-1, 0, 1], shape=(N, N))
    L = (sp.kronsum(t1, t1) + 0.01 * sp.eye(N * N)).tocsc()
    c = np.sin(np.arange(N * N, dtype=float))
    dx = np.abs(vexo.spsolve(L, c) - sla.spsolve(L, c)).max()
    row(f"spsolve {N}x{N} grid Laplacian", best(lambda: vexo.spsolve(L, c), lruns),
        best(lambda: sla.spsolve(L, c), lruns))
    print(f"spsolve: max |x - x_scipy| {dx:.1e}")


if __name__ == "__main__":
    main()
