"""Nonlinear least squares from Python: a curve fit with a residual written in Python beside
SciPy's least_squares, then a BAL bundle adjustment with the built-in residual at C++ speed.
Run: PYTHONPATH=build/rel/python /usr/bin/python3 examples/python/nlls.py [problem.bal]
"""
import os
import sys

import numpy as np
from scipy.optimize import least_squares

import vexo

# y = exp(m x + c): one residual block of 200 residuals, its Jacobian in NumPy.
x = np.linspace(0.0, 5.0, 200)
y = np.exp(0.3 * x + 0.1) + 0.05 * np.random.default_rng(1).standard_normal(x.size)


def residuals(mc):
    return y - np.exp(mc[0] * x + mc[1])


def jacobian(mc):
    e = np.exp(mc[0] * x + mc[1])
    return np.column_stack([-e * x, -e])


mc = np.zeros(2)  # the parameter block: the solve writes the result into it
problem = vexo.Problem()
problem.add_residual_block(vexo.PythonCost(residuals, x.size, [2], jac=jacobian), None, mc)
summary = problem.solve(vexo.SolverOptions(linear_solver_type=vexo.LinearSolverType.DenseQr))
ref = least_squares(residuals, np.zeros(2), jac=jacobian, method="lm")
print(summary.brief_report())
print(f"m, c = {mc[0]:.6f}, {mc[1]:.6f}; SciPy {ref.x[0]:.6f}, {ref.x[1]:.6f}")

# Bundle adjustment of a BAL file, the residuals in C++ (the GIL released during the solve).
here = os.path.dirname(os.path.abspath(__file__))
path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "ring16.bal")
bal = vexo.read_bal(path)
problem = vexo.Problem()
vexo.add_bal_problem(bal, problem, huber_scale=1.0)
before = vexo.bal_rms_reprojection_error(bal)
summary = problem.solve(vexo.SolverOptions(max_num_iterations=100,
                                           linear_solver_type=vexo.LinearSolverType.DenseSchur))
print(summary.brief_report())
print(f"reprojection error (rms, pixels): {before:.4f} before, {vexo.bal_rms_reprojection_error(bal):.4f} after")
