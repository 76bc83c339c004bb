"""Dense factorisations and least squares against NumPy; the conversions."""
import gc

import numpy as np
import pytest

import vexo
from conftest import EPS


@pytest.fixture
def spd(rng):
    B = rng.standard_normal((6, 6))
    return B @ B.T + 6 * np.eye(6)


def test_conversions_copy_once_and_share():
    A = np.arange(12.0).reshape(3, 4)
    for view in (A, A.T, A[:, ::2], np.asfortranarray(A), A.astype(np.float32)):
        out = vexo.matrix_roundtrip(view)
        np.testing.assert_array_equal(out, view)
        assert out.flags.c_contiguous and not np.shares_memory(out, view)
    out = vexo.matrix_roundtrip(A)
    out[0, 0] = 99.0  # the library's block, writable, kept alive by the array
    gc.collect()
    assert out[0, 0] == 99.0 and A[0, 0] == 0.0


def test_solve_lstsq_inv_det(rng, spd):
    A = rng.standard_normal((5, 5))
    b = rng.standard_normal(5)
    np.testing.assert_allclose(vexo.solve(A, b), np.linalg.solve(A, b), rtol=1e-12)
    assert vexo.solve(A, b).shape == (5,) and vexo.solve(A, b[:, None]).shape == (5, 1)
    np.testing.assert_allclose(vexo.inv(A), np.linalg.inv(A), rtol=1e-11, atol=1e-13)
    assert vexo.det(A) == pytest.approx(np.linalg.det(A), rel=1e-12)
    M = rng.standard_normal((9, 4))
    c = rng.standard_normal(9)
    np.testing.assert_allclose(vexo.lstsq(M, c), np.linalg.lstsq(M, c, rcond=None)[0], rtol=1e-12)
    C, d = np.ones((1, 4)), np.array([1.0])
    x = vexo.lstsq_constrained(M, c, C, d)
    assert x.sum() == pytest.approx(1.0, abs=16 * EPS)


def test_decompositions(rng, spd):
    A = rng.standard_normal((5, 3))
    U, S, V = vexo.svd(A)
    np.testing.assert_allclose(S, np.linalg.svd(A, compute_uv=False), rtol=1e-13)
    np.testing.assert_allclose(U[:, :3] * S @ V.T, A, atol=1e-13)
    Q, R = vexo.qr(A)
    np.testing.assert_allclose(Q @ R, A, atol=1e-13)
    E, W = vexo.eigh(spd)
    np.testing.assert_allclose(E, np.linalg.eigvalsh(spd), rtol=1e-13)
    np.testing.assert_allclose(spd @ W, W * E, atol=1e-12)


@pytest.mark.parametrize("cls", [vexo.DenseLU, vexo.DenseCholesky, vexo.DenseLDLT, vexo.DenseQR])
def test_factor_classes(cls, spd, rng):
    b = rng.standard_normal((6, 2))
    f = cls(spd)
    np.testing.assert_allclose(f.solve(b), np.linalg.solve(spd, b), rtol=1e-12)
    assert 0 < f.rcond() <= 1 and f.rows == 6


def test_specified_printed_failures_return_neutral_results(capfd):
    assert vexo.det(np.ones((2, 3))) == 0.0
    assert vexo.inv(np.ones((2, 3))).shape == (0, 0)
    Q, R = vexo.qr(np.array([[np.nan, 1.0]]))
    assert Q.shape == (0, 0) and R.shape == (0, 0)
    out = capfd.readouterr().out
    assert "can you get det of non-square matrix" in out and "trying to invert non-square matrix" in out


@pytest.mark.parametrize("call, exc", [
    (lambda: vexo.solve(np.ones((2, 3)), np.ones(2)), ValueError),
    (lambda: vexo.solve(np.zeros((2, 2)), np.ones(2)), RuntimeError),
    (lambda: vexo.lstsq(np.ones((3, 2)), np.ones(4)), ValueError),
    (lambda: vexo.eigh(np.ones((2, 3))), ValueError),
    (lambda: vexo.DenseCholesky(-np.eye(3)), RuntimeError),
    (lambda: vexo.matrix_roundtrip(np.ones((2, 2, 2))), ValueError),
], ids=["solve-shape", "solve-singular", "lstsq-shape", "eigh-size-mismatch", "cholesky-indefinite", "3-d"])
def test_error_mapping(call, exc):
    with pytest.raises(exc):
        call()


def test_const_char_throw_is_value_error():
    import scipy.sparse as sp
    A = vexo.SparseMatrix(sp.eye(3, 2, format="csc"))
    with pytest.raises(ValueError, match="SparseMatrix product"):
        A @ A
    assert (A @ vexo.SparseMatrix(sp.eye(2, 3, format="csc"))).shape == (3, 3)
    with pytest.raises(ValueError, match=r"^invalid dimensions for matrix multiplication\.$"):
        A @ np.ones((3, 2))
    np.testing.assert_array_equal(A @ np.array([1.0, 2.0]), [1.0, 2.0, 0.0])


def test_stubs_name_every_public_member():
    import ast
    import os
    stub = os.path.join(os.path.dirname(vexo.__file__), "vexo.pyi")
    names = {n.name for n in ast.parse(open(stub).read()).body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    missing = {n for n in dir(vexo) if not n.startswith("_")} - names
    assert not missing, f"not in vexo.pyi: {sorted(missing)}"


def test_example_runs(capsys):
    import os
    import runpy
    here = os.path.dirname(os.path.abspath(__file__))
    runpy.run_path(os.path.join(here, "..", "..", "examples", "python", "denoise.py"), run_name="__main__")
    assert "istop 2" in capsys.readouterr().out
