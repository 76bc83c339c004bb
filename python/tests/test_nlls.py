"""The nonlinear least-squares engine: Python residuals against SciPy, built-in residuals,
lifetimes, errors and threads."""
import gc
import math
import os
import sys
import threading
import time
import weakref

import numpy as np
import pytest
from scipy.optimize import least_squares

import vexo
from conftest import EPS

RING16 = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "data", "ring16.bal")
# examples/bundle_adjustment.cpp on ring16.bal (Huber 1, DenseSchur, 100 iterations): its final cost.
RING16_FINAL_COST = 305.0547747927979


@pytest.fixture(autouse=True)
def one_thread():
    yield
    vexo.set_threads(1)


def exp_data(n=60):
    x = np.linspace(0.0, 5.0, n)
    y = np.exp(0.3 * x + 0.1) + 0.05 * np.sin(7.0 * x)
    return x, y


def exp_fun(x, y):
    def f(mc):
        return y - np.exp(mc[0] * x + mc[1])

    def jac(mc):
        e = np.exp(mc[0] * x + mc[1])
        return np.column_stack([-e * x, -e])
    return f, jac


def tight(**kw):
    return vexo.SolverOptions(function_tolerance=1e-14, gradient_tolerance=1e-14, parameter_tolerance=1e-14,
                              max_num_iterations=200, **kw)


def small_bal(seed=3):
    return vexo.make_synthetic_bal(num_cameras=6, num_points=60, max_views=4, seed=seed)


def bal_state(bal):
    return np.concatenate([bal.cameras.ravel(), bal.points.ravel()])


@pytest.mark.parametrize("how", ["jac", "central", "forward"])
def test_curve_fit_matches_scipy(how):
    x, y = exp_data()
    f, jac = exp_fun(x, y)
    if how == "jac":
        cost = vexo.PythonCost(f, len(x), [2], jac=jac)
    else:
        method = vexo.NumericDiffMethod.Central if how == "central" else vexo.NumericDiffMethod.Forward
        cost = vexo.PythonCost(f, len(x), [2], method=method)
    mc = np.zeros(2)
    p = vexo.Problem()
    p.add_residual_block(cost, None, mc)
    s = p.solve(tight())
    assert s.termination_type == vexo.TerminationType.Convergence, s.full_report()
    ref = least_squares(f, np.zeros(2), jac=jac, method="lm", xtol=1e-15, ftol=1e-15, gtol=1e-15)
    np.testing.assert_allclose(mc, ref.x, rtol=1e-6 if how == "forward" else 1e-8)
    assert s.final_cost == pytest.approx(ref.cost, rel=1e-12)


def test_numeric_jacobian_accuracy():
    def f(v):
        return np.array([math.sin(v[0]) * v[1], v[0] * v[0] + math.exp(v[1]), 0.0 * v[0]])

    def analytic(v):
        return np.array([[math.cos(v[0]) * v[1], math.sin(v[0])], [2 * v[0], math.exp(v[1])], [0.0, 0.0]])

    v = np.array([0.7, -1.3])
    for method, tol in [(vexo.NumericDiffMethod.Central, 1e-9), (vexo.NumericDiffMethod.Forward, 1e-6)]:
        r, (J,) = vexo.PythonCost(f, 3, [2], method=method).evaluate(v, jacobians=True)
        np.testing.assert_array_equal(r, f(v))
        np.testing.assert_allclose(J, analytic(v), rtol=tol, atol=tol, err_msg=str(method))
    # A coordinate at zero takes the step itself, not a multiple of 0.
    r, (J,) = vexo.PythonCost(f, 3, [2]).evaluate(np.zeros(2), jacobians=True)
    np.testing.assert_allclose(J, analytic(np.zeros(2)), atol=1e-9)


def wrapped(cost):
    """A PythonCost computing what cost computes, through Python."""
    def f(*blocks):
        return cost.evaluate(*blocks)

    def jac(*blocks):
        return cost.evaluate(*blocks, jacobians=True)[1]
    return vexo.PythonCost(f, cost.num_residuals, cost.parameter_block_sizes, jac=jac)


@pytest.mark.parametrize("threads", [1, 4])
def test_python_bal_residual_gives_the_builtin_bits(threads):
    # The built-in residual through add_bal_problem, then the same numbers computed in Python.
    ref = small_bal()
    p = vexo.Problem()
    vexo.add_bal_problem(ref, p)
    s_ref = p.solve(vexo.SolverOptions(linear_solver_type=vexo.LinearSolverType.DenseSchur))

    vexo.set_threads(threads)
    bal = small_bal()
    q = vexo.Problem()
    for block in list(bal.cameras) + list(bal.points):  # add_bal_problem's order of blocks
        q.add_parameter_block(block)
    for o in bal.observations:
        cost = wrapped(vexo.BalReprojectionError(o["x"], o["y"]))
        assert cost.serial_evaluation
        q.add_residual_block(cost, None, bal.cameras[o["camera"]], bal.points[o["point"]])
    s = q.solve(vexo.SolverOptions(linear_solver_type=vexo.LinearSolverType.DenseSchur))
    assert s.final_cost < 0.1 * s.initial_cost
    assert s.final_cost == s_ref.final_cost
    assert s.num_successful_steps == s_ref.num_successful_steps
    np.testing.assert_array_equal(bal_state(bal), bal_state(ref))


def test_python_residuals_at_several_threads_run_serially_in_order():
    # Enough residual blocks that the engine would split them across threads.
    x, y = exp_data(2400)
    main = threading.get_ident()
    log = []

    def solve(threads, record):
        vexo.set_threads(threads)
        mc = np.zeros(2)
        p = vexo.Problem()
        for i in range(len(x)):
            def f(v, i=i):
                if record:
                    log.append((threading.get_ident(), i))
                return [y[i] - math.exp(v[0] * x[i] + v[1])]

            def jac(v, i=i):
                e = math.exp(v[0] * x[i] + v[1])
                return [[-(e * x[i]), -e]]
            p.add_residual_block(vexo.PythonCost(f, 1, [2], jac=jac), vexo.HuberLoss(0.1) if i % 2 else None, mc)
        s = p.solve(vexo.SolverOptions(linear_solver_type=vexo.LinearSolverType.DenseQr))
        return mc, s

    want, s1 = solve(1, False)
    got, s4 = solve(4, True)
    np.testing.assert_array_equal(got, want)
    assert s4.final_cost == s1.final_cost
    assert {t for t, _ in log} == {main}
    order = [i for _, i in log]
    assert all(b == a + 1 or b == 0 for a, b in zip(order, order[1:])), "blocks evaluated out of order"


class Boom(Exception):
    pass


@pytest.mark.parametrize("where", ["fun", "jac", "callback"])
def test_python_exception_propagates_unchanged(where):
    x, y = exp_data()
    f, jac = exp_fun(x, y)
    raised, calls, accepted = [], [0], []

    def maybe_raise(name):
        calls[0] += 1
        if name == where and calls[0] > 6:
            e = Boom(f"from {name}")
            raised.append(e)
            raise e

    def fun(v):
        maybe_raise("fun")
        return f(v)

    def jacobian(v):
        maybe_raise("jac")
        return jac(v)

    def callback(it):
        accepted.append(mc.copy())
        maybe_raise("callback")

    mc = np.zeros(2)
    p = vexo.Problem()
    p.add_residual_block(vexo.PythonCost(fun, len(x), [2], jac=jacobian), None, mc)
    with pytest.raises(Boom) as info:
        p.solve(tight(callback=callback))
    assert info.value is raised[0]
    # The arrays hold the last accepted point, as in C++.
    np.testing.assert_array_equal(mc, accepted[-1])


@pytest.mark.parametrize("fun, message", [
    (lambda v: [1.0, 2.0, 3.0], "returned 3 numbers, 2 expected"),
    (lambda v: "ab", "must return numbers"),
], ids=["count", "type"])
def test_bad_residual_results_raise(fun, message):
    p = vexo.Problem()
    p.add_residual_block(vexo.PythonCost(fun, 2, [1]), None, np.zeros(1))
    with pytest.raises((ValueError, TypeError), match=message):
        p.solve()


def test_nan_and_none_residuals_reject_the_step():
    # sqrt(v) - 0.1 from 1: the Gauss-Newton step goes below 0, where the residual is NaN (or None).
    for outside in [float("nan"), None]:
        def f(v):
            return [math.sqrt(v[0]) - 0.1] if v[0] >= 0 else (None if outside is None else [outside])

        def jac(v):
            return [[0.5 / math.sqrt(v[0])]]
        v = np.ones(1)
        p = vexo.Problem()
        p.add_residual_block(vexo.PythonCost(f, 1, [1], jac=jac), None, v)
        s = p.solve(tight())
        assert s.num_invalid_steps >= 1, s.full_report()
        assert s.is_solution_usable()
        assert v[0] == pytest.approx(0.01, rel=1e-10)
        # At a NaN start nothing can be done.
        w = np.array([-1.0])
        p = vexo.Problem()
        p.add_residual_block(vexo.PythonCost(f, 1, [1], jac=jac), None, w)
        s = p.solve()
        assert s.termination_type == vexo.TerminationType.Failure and not s.is_solution_usable()
        assert math.isnan(s.initial_cost) and w[0] == -1.0
        assert p.evaluate() is None


def test_ring16_reaches_the_cpp_examples_final_cost(tmp_path):
    bal = vexo.read_bal(RING16)
    assert (bal.num_cameras, bal.num_points, bal.num_observations) == (16, 300, 1755)
    p = vexo.Problem()
    vexo.add_bal_problem(bal, p, huber_scale=1.0)
    before = vexo.bal_rms_reprojection_error(bal)
    s = p.solve(vexo.SolverOptions(max_num_iterations=100, linear_solver_type=vexo.LinearSolverType.DenseSchur))
    assert s.termination_type == vexo.TerminationType.Convergence
    assert s.final_cost == pytest.approx(RING16_FINAL_COST, rel=1e-12)
    assert vexo.bal_rms_reprojection_error(bal) < 0.3 * before
    assert s.brief_report().startswith("LevenbergMarquardt, DenseSchur: cost ")
    # What was written reads back to the same bits.
    out = str(tmp_path / "ring16_solved.bal")
    vexo.write_bal(out, bal)
    again = vexo.read_bal(out)
    np.testing.assert_array_equal(bal_state(again), bal_state(bal))
    np.testing.assert_array_equal(again.observations, bal.observations)


@pytest.mark.parametrize("solver", ["DenseSchur", "SparseSchur", "IterativeSchur", "SparseNormalCholesky"])
def test_bal_solvers_and_elimination_blocks(solver):
    finals = []
    for given in [False, True]:
        bal = small_bal()
        p = vexo.Problem()
        vexo.add_bal_problem(bal, p)
        o = vexo.SolverOptions(linear_solver_type=getattr(vexo.LinearSolverType, solver),
                               preconditioner_type=vexo.PreconditionerType.SchurJacobi, eta=1e-10)
        if given:
            o.elimination_blocks = list(bal.points)
        s = p.solve(o)
        assert s.linear_solver_type.name == solver
        assert s.final_cost < 0.1 * s.initial_cost, s.full_report()
        finals.append(bal_state(bal))
    # The points are what the engine eliminates when told nothing.
    np.testing.assert_array_equal(finals[0], finals[1])


def test_pose_graph_by_hand_gives_the_builder_bits(tmp_path):
    g = vexo.make_sphere_pose_graph(rings=4, poses_per_ring=8, radius=5.0)
    path = str(tmp_path / "sphere.g2o")
    vexo.write_g2o(path, g)
    g = vexo.read_g2o(path)
    p = vexo.Problem()
    vexo.add_pose_graph(g, p)  # normalises the quaternions
    poses = g.poses.copy()
    s = p.solve()
    assert s.termination_type == vexo.TerminationType.Convergence
    assert s.final_cost < 0.1 * s.initial_cost

    # The same problem from the Python side: manifolds, the built-in edge residual, a constant block.
    q = vexo.Problem()
    ids = {int(v["id"]): k for k, v in enumerate(g.vertices)}
    pose_manifold = vexo.ProductManifold([vexo.EuclideanManifold(3), vexo.QuaternionManifold()])
    for row in poses:
        q.add_parameter_block(row, pose_manifold)
    q.set_parameter_block_constant(poses[0])
    for e in g.edges:
        q.add_residual_block(vexo.RelativePoseError(e["measurement"], e["information"]), None,
                             poses[ids[int(e["from"])]], poses[ids[int(e["to"])]])
    t = q.solve()
    assert t.final_cost == s.final_cost
    np.testing.assert_array_equal(poses, g.poses)
    np.testing.assert_allclose(np.linalg.norm(poses[:, 3:], axis=1), 1.0, rtol=8 * EPS)


def test_two_threads_solving_bal_give_the_one_thread_bits():
    bals = [vexo.make_synthetic_bal(num_cameras=20, num_points=1500, seed=s) for s in (1, 2)]
    opts = vexo.SolverOptions(linear_solver_type=vexo.LinearSolverType.DenseSchur)

    def run(bal):
        p = vexo.Problem()
        vexo.add_bal_problem(bal, p, huber_scale=1.0)
        return p.solve(opts)

    alone = []
    for s in (1, 2):
        bal = vexo.make_synthetic_bal(num_cameras=20, num_points=1500, seed=s)
        alone.append((run(bal).final_cost, bal_state(bal)))
    out = [None, None]
    barrier = threading.Barrier(2)

    def work(i):
        barrier.wait()
        out[i] = run(bals[i]).final_cost

    th = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in th:
        t.start()
    for t in th:
        t.join()
    for i in range(2):
        assert out[i] == alone[i][0]
        np.testing.assert_array_equal(bal_state(bals[i]), alone[i][1])


@pytest.mark.parametrize("python_cost", [False, True])
def test_solve_releases_the_gil_unless_a_residual_is_python(python_cost):
    # With no forced switches, the main thread runs during the solve only if the solve lets go
    # of the GIL; the callback, taking it back at each iteration, sees whether it ran.
    bal = vexo.make_synthetic_bal(num_cameras=20, num_points=1500, seed=1)
    p = vexo.Problem()
    vexo.add_bal_problem(bal, p)
    if python_cost:
        p.add_residual_block(vexo.PythonCost(lambda v: v - 1.0, 3, [3]), None, bal.points[0])
    started, spins, seen = threading.Event(), [0], []

    def callback(it):
        if it.iteration == 0:
            started.set()
        else:
            seen.append(spins[0])

    o = vexo.SolverOptions(linear_solver_type=vexo.LinearSolverType.DenseSchur, callback=callback)
    worker = threading.Thread(target=lambda: p.solve(o))
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker.start()
        started.wait()
        while worker.is_alive():
            spins[0] += 1
            time.sleep(0)  # lets the callback have the GIL
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert len(seen) >= 2
    assert (max(seen) == 0) == python_cost, seen


def test_parameter_arrays_are_kept_and_written():
    x, y = exp_data()
    f, jac = exp_fun(x, y)
    mc = np.zeros(2)
    ref = weakref.ref(mc)
    p = vexo.Problem()
    p.add_residual_block(vexo.PythonCost(f, len(x), [2], jac=jac), None, mc)
    view = mc.view()
    del mc
    gc.collect()
    assert ref() is not None
    p.solve()
    assert view[0] == pytest.approx(0.3, abs=0.01)
    del view
    gc.collect()
    assert ref() is not None
    del p
    gc.collect()
    assert ref() is None

    # A BAL problem outlives its Python name while a problem uses its arrays.
    bal = small_bal()
    cams = weakref.ref(bal)
    q = vexo.Problem()
    vexo.add_bal_problem(bal, q)
    del bal
    gc.collect()
    assert cams() is not None and q.solve().is_solution_usable()


@pytest.mark.parametrize("block, error", [
    (np.zeros(3, dtype=np.float32), ValueError),
    (np.zeros((3, 2))[:, 0], ValueError),
    (np.zeros(3)[::-1], ValueError),
    (np.frombuffer(bytes(24)), ValueError),
    (np.zeros(4), ValueError),  # another size than the cost's
    ([0.0, 0.0, 0.0], TypeError),
], ids=["float32", "strided", "reversed", "read-only", "size", "list"])
def test_unusable_parameter_blocks_are_refused(block, error):
    p = vexo.Problem()
    cost = vexo.PythonCost(lambda v: v, 3, [3])
    with pytest.raises(error):
        p.add_residual_block(cost, None, block)
    assert p.num_residual_blocks() == 0 and p.num_parameter_blocks() == 0


def test_constant_bounds_and_subset():
    # r = v - target with a constant block and a held coordinate.
    target = np.array([1.0, 2.0, 3.0])
    fun = lambda v: v - target  # noqa: E731
    jac = lambda v: np.eye(3)  # noqa: E731
    a, b, c = np.zeros(3), np.full(3, 5.0), np.full(3, 7.0)
    p = vexo.Problem()
    for v in (a, b, c):
        p.add_residual_block(vexo.PythonCost(fun, 3, [3], jac=jac), None, v)
    p.set_parameter_block_constant(b)
    p.set_manifold(c, vexo.SubsetManifold(3, [1]))
    assert p.is_parameter_block_constant(b) and p.parameter_block_tangent_size(c) == 2
    s = p.solve(tight())
    assert s.is_solution_usable()
    np.testing.assert_allclose(a, target, atol=1e-12)
    np.testing.assert_array_equal(b, [5.0, 5.0, 5.0])
    np.testing.assert_allclose(c, [1.0, 7.0, 3.0], atol=1e-12)
    with pytest.raises(ValueError):
        p.set_manifold(a, vexo.QuaternionManifold())  # size 4 for a block of 3
    with pytest.raises(ValueError):
        p.set_parameter_block_constant(np.zeros(3))  # not a block of the problem
    p.remove_parameter_block(c)
    assert (p.num_parameter_blocks(), p.num_residual_blocks()) == (2, 2)

    # A bound the minimum lies beyond, and one it lies inside.
    for upper, want in [(2.5, 2.5), (3.5, 3.0)]:
        z = np.zeros(1)
        q = vexo.Problem()
        q.add_residual_block(vexo.PythonCost(lambda v: v - 3.0, 1, [1], jac=lambda v: [[1.0]]), None, z)
        q.set_parameter_upper_bound(z, 0, upper)
        assert q.parameter_upper_bound(z, 0) == upper and q.parameter_lower_bound(z, 0) == -math.inf
        q.solve(tight())
        assert z[0] == pytest.approx(want, abs=1e-12), upper


def test_losses_on_both_sides_of_the_scale():
    for loss, a in [(vexo.HuberLoss(2.0), 2.0), (vexo.CauchyLoss(2.0), 2.0)]:
        for s in [0.5 * a * a, 4.0 * a * a]:
            rho = loss.evaluate(s)
            if isinstance(loss, vexo.HuberLoss):
                want = s if s <= a * a else 2 * a * math.sqrt(s) - a * a
            else:
                want = a * a * math.log1p(s / (a * a))
            assert rho[0] == pytest.approx(want, rel=4 * EPS), (type(loss).__name__, s)
    # The problem's cost is the half of rho of the squared norm.
    v = np.array([3.0, 4.0])
    p = vexo.Problem()
    p.add_residual_block(vexo.PythonCost(lambda z: z, 2, [2]), vexo.ScaledLoss(vexo.HuberLoss(1.0), 2.0), v)
    cost, r, g, J = p.evaluate()
    assert cost == pytest.approx(0.5 * 2.0 * (2 * 1.0 * 5.0 - 1.0), rel=4 * EPS)
    assert J.shape == (2, 2) and r.shape == (2,) and g.shape == (2,)
    with pytest.raises(ValueError):
        vexo.HuberLoss(-1.0)


def test_covariance_of_a_linear_fit():
    rng = np.random.default_rng(4)
    A = rng.standard_normal((30, 3))
    b = rng.standard_normal(30)
    x = np.zeros(3)
    p = vexo.Problem()
    p.add_residual_block(vexo.PythonCost(lambda v: A @ v - b, 30, [3], jac=lambda v: A), None, x)
    p.solve(tight())
    np.testing.assert_allclose(x, np.linalg.lstsq(A, b, rcond=None)[0], rtol=1e-7)
    C = vexo.covariance(p, [x])
    np.testing.assert_allclose(C, np.linalg.inv(A.T @ A), rtol=1e-10)
    # A direction J does not see: refused, unless the pseudo-inverse is asked for.
    z = np.zeros(2)
    q = vexo.Problem()
    q.add_residual_block(vexo.PythonCost(lambda v: [v[0] + v[1]], 1, [2], jac=lambda v: [[1.0, 1.0]]), None, z)
    with pytest.raises(RuntimeError, match="rank-deficient"):
        vexo.covariance(q, [z])
    P = vexo.covariance(q, [z], algorithm=vexo.CovarianceAlgorithm.DensePseudoInverse)
    np.testing.assert_allclose(P, np.full((2, 2), 0.25), atol=1e-14)


def test_options_callback_and_errors():
    x, y = exp_data()
    f, jac = exp_fun(x, y)
    seen = []
    mc = np.zeros(2)
    p = vexo.Problem()
    p.add_residual_block(vexo.PythonCost(f, len(x), [2], jac=jac), None, mc)
    s = vexo.solve(vexo.SolverOptions(callback=lambda it: seen.append(it.iteration) or it.iteration < 2), p)
    assert s.termination_type == vexo.TerminationType.UserStopped and seen == [0, 1, 2]
    assert len(s.iterations) == 3 and s.iterations[0].cost == s.initial_cost
    with pytest.raises(TypeError, match="no field"):
        vexo.SolverOptions(max_iterations=3)
    with pytest.raises(ValueError):
        p.solve(vexo.SolverOptions(max_num_iterations=-1))
    o = vexo.SolverOptions(trust_region_strategy=vexo.TrustRegionStrategy.Dogleg)
    o.linear_solver_type = vexo.LinearSolverType.DenseNormalCholesky
    assert (o.max_num_iterations, o.function_tolerance) == (50, 1e-6)
    s = p.solve(o)
    assert s.trust_region_strategy == vexo.TrustRegionStrategy.Dogleg and s.is_solution_usable()
    assert "DenseNormalCholesky" in s.full_report()


def test_example_runs(capsys, monkeypatch):
    import runpy
    monkeypatch.setattr(sys, "argv", ["nlls.py"])
    here = os.path.dirname(os.path.abspath(__file__))
    runpy.run_path(os.path.join(here, "..", "..", "examples", "python", "nlls.py"), run_name="__main__")
    out = capsys.readouterr().out
    assert out.count("Convergence") == 2 and "0.5941 after" in out


def test_built_in_residuals_from_arrays():
    # A BalProblem made from arrays is the one read.
    bal = vexo.read_bal(RING16)
    obs = bal.observations
    rows = np.column_stack([obs["camera"], obs["point"], obs["x"], obs["y"]])
    again = vexo.BalProblem(bal.cameras, bal.points, rows)
    assert vexo.bal_rms_reprojection_error(again) == vexo.bal_rms_reprojection_error(bal)
    np.testing.assert_array_equal(again.observations, obs)
    with pytest.raises(ValueError, match="whole numbers"):
        vexo.BalProblem(bal.cameras, bal.points, [[0.5, 0, 1.0, 2.0]])
    # The information as the 6x6 matrix or its upper triangle gives one residual.
    g = vexo.make_sphere_pose_graph(rings=2, poses_per_ring=4, radius=3.0)
    e = g.edges[3]
    full = np.zeros((6, 6))
    full[np.triu_indices(6)] = e["information"]
    full = full + np.triu(full, 1).T
    a, b = g.poses[e["from"]], g.poses[e["to"]]
    r21 = vexo.RelativePoseError(e["measurement"], e["information"]).evaluate(a, b)
    r36 = vexo.RelativePoseError(e["measurement"], full).evaluate(a, b)
    np.testing.assert_array_equal(r21, r36)
    with pytest.raises(ValueError, match="positive definite"):
        vexo.RelativePoseError(e["measurement"], -full)
