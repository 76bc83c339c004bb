"""Denoises a noisy signal by sparse least squares with a smoothness penalty.

    min ||x - y||^2 + lam^2 ||D x||^2,  D the first differences,

as one LSQR solve on the stacked matrix [I; lam D], beside SciPy's lsqr.
Run: PYTHONPATH=build/rel/python /usr/bin/python3 examples/python/denoise.py
"""
import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import vexo

n, lam = 2000, 8.0
t = np.linspace(0, 1, n)
clean = np.sin(2 * np.pi * 3 * t) + (t > 0.5)
y = clean + 0.2 * np.random.default_rng(1).standard_normal(n)

D = sp.diags([-np.ones(n - 1), np.ones(n - 1)], [0, 1], shape=(n - 1, n))
A = sp.vstack([sp.eye(n), lam * D]).tocsc()
b = np.concatenate([y, np.zeros(n - 1)])

res = vexo.lsqr(A, b, atol=1e-10, btol=1e-10)
ref = sla.lsqr(A, b, atol=1e-10, btol=1e-10)
print(f"vexo.lsqr: istop {res.istop} ({res.reason}), {res.iterations} iterations")
print(f"SciPy:     istop {ref[1]}, {ref[2]} iterations, max |x - x_scipy| = {np.abs(res.x - ref[0]).max():.1e}")
print(f"rms error: noisy {np.sqrt(np.mean((y - clean) ** 2)):.3f}, denoised {np.sqrt(np.mean((res.x - clean) ** 2)):.3f}")
