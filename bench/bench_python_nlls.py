#!/usr/bin/python3
"""The module's nonlinear least squares beside scipy.optimize.least_squares, one thread each.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/bench_python_nlls.py [--quick]

A curve fit with the residual and Jacobian written in NumPy (the same functions on both
sides), and a synthetic bundle adjustment: ours with the built-in BAL residual, SciPy's
with the same camera model in NumPy and a differenced Jacobian of known sparsity.  Also
the share of a BAL solve spent outside the C++ solve (the binding's overhead).  Prints
the best of a few runs, iterations and final costs, and SciPy's time over ours.
"""
import os
import sys
import time

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np
import scipy.sparse as sp
from scipy.optimize import least_squares

import vexo


def best(f, runs):
    t, out = float("inf"), None
    for _ in range(runs):
        s = time.perf_counter()
        out = f()
        t = min(t, time.perf_counter() - s)
    return t, out


def row(name, ours, theirs):
    print(f"{name:<40} {ours * 1e3:10.2f} ms {theirs * 1e3:10.2f} ms {theirs / ours:8.2f}x")


def curve_fit(n, runs):
    x = np.linspace(0.0, 5.0, n)
    y = np.exp(0.3 * x + 0.1) + 0.05 * np.random.default_rng(1).standard_normal(n)

    def f(mc):
        return y - np.exp(mc[0] * x + mc[1])

    def jac(mc):
        e = np.exp(mc[0] * x + mc[1])
        return np.column_stack([-e * x, -e])

    def ours():
        mc = np.zeros(2)
        p = vexo.Problem()
        p.add_residual_block(vexo.PythonCost(f, n, [2], jac=jac), None, mc)
        return p.solve(vexo.SolverOptions(linear_solver_type=vexo.LinearSolverType.DenseQr)), mc

    t_ours, (s, mc) = best(ours, runs)
    t_lm, ref = best(lambda: least_squares(f, np.zeros(2), jac=jac, method="lm"), runs)
    t_trf, ref2 = best(lambda: least_squares(f, np.zeros(2), jac=jac, method="trf"), runs)
    print(f"curve fit, {n} residuals: cost {s.final_cost:.9g} in {len(s.iterations) - 1} iterations; "
          f"SciPy lm {ref.cost:.9g} ({ref.nfev} evaluations), trf {ref2.cost:.9g}; max |x - x_lm| "
          f"{np.abs(mc - ref.x).max():.1e}")
    row(f"curve fit {n} (vs lm)", t_ours, t_lm)
    row(f"curve fit {n} (vs trf)", t_ours, t_trf)


def rotate(w, X):
    """R(w) X for rows of rotation vectors w and points X (Rodrigues)."""
    th = np.linalg.norm(w, axis=1)[:, None]
    with np.errstate(invalid="ignore", divide="ignore"):
        k = np.where(th > 0, w / th, 0.0)
    c, s = np.cos(th), np.sin(th)
    return X * c + np.cross(k, X) * s + k * (k * X).sum(axis=1)[:, None] * (1 - c)


def scipy_bal(bal, runs):
    nc, npt = bal.num_cameras, bal.num_points
    obs = bal.observations
    ci, pi = obs["camera"].astype(np.intp), obs["point"].astype(np.intp)
    xy = np.column_stack([obs["x"], obs["y"]])

    def f(z):
        cam = z[:9 * nc].reshape(nc, 9)[ci]
        X = z[9 * nc:].reshape(npt, 3)[pi]
        P = rotate(cam[:, :3], X) + cam[:, 3:6]
        p = -P[:, :2] / P[:, 2:3]
        n2 = (p * p).sum(axis=1)
        r = 1.0 + n2 * (cam[:, 7] + cam[:, 8] * n2)
        return ((cam[:, 6] * r)[:, None] * p - xy).ravel()

    m = 2 * len(obs)
    rows = np.repeat(np.arange(m), 12)
    cols = np.column_stack([9 * ci[:, None] + np.arange(9), 9 * nc + 3 * pi[:, None] + np.arange(3)])
    cols = cols.repeat(2, axis=0).ravel()
    sparsity = sp.csr_matrix((np.ones(rows.size), (rows, cols)), shape=(m, 9 * nc + 3 * npt))
    z0 = np.concatenate([bal.cameras.ravel(), bal.points.ravel()])
    return best(lambda: least_squares(f, z0, jac_sparsity=sparsity, x_scale="jac", method="trf",
                                      ftol=1e-6, xtol=1e-8), runs)


def bundle(cameras, points, runs):
    make = lambda: vexo.make_synthetic_bal(num_cameras=cameras, num_points=points, seed=1)  # noqa: E731

    def ours():
        bal = make()
        p = vexo.Problem()
        vexo.add_bal_problem(bal, p)
        s = time.perf_counter()
        summary = p.solve(vexo.SolverOptions(linear_solver_type=vexo.LinearSolverType.DenseSchur))
        return summary, time.perf_counter() - s

    t_ours, (s, wall) = best(ours, runs)
    t_sp, ref = scipy_bal(make(), max(1, runs // 2))
    print(f"bundle adjustment {cameras} cameras, {points} points: cost {s.initial_cost:.6g} -> {s.final_cost:.6g} "
          f"in {len(s.iterations) - 1} iterations; SciPy trf -> {ref.cost:.6g} ({ref.nfev} evaluations)")
    print(f"  binding overhead: {100 * max(wall - s.total_time_in_seconds, 0) / wall:.2f} % of the solve "
          f"({wall * 1e3:.2f} ms from Python, {s.total_time_in_seconds * 1e3:.2f} ms inside)")
    row(f"BAL {cameras}x{points} (build + solve)", t_ours, t_sp)


def main():
    quick = "--quick" in sys.argv
    runs = 3 if quick else 5
    vexo.set_threads(1)
    print(f"{'problem':<40} {'vexo':>13} {'SciPy':>13} {'SciPy/vexo':>9}")
    curve_fit(1000, runs)
    curve_fit(100000, runs)
    bundle(10, 300, runs)
    if not quick:
        bundle(20, 1500, runs)


if __name__ == "__main__":
    main()
