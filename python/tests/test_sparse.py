"""Sparse solvers against scipy.sparse.linalg; conversions and lifetimes."""
import gc

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import vexo
from conftest import EPS


def grid(k):
    """The 2-D Laplacian of a k x k grid plus a diagonal shift (SPD)."""
    t = sp.diags([-1, 2, -1], [-1, 0, 1], shape=(k, k))
    return (sp.kronsum(t, t) + 0.01 * sp.eye(k * k)).tocsc()


@pytest.fixture
def tall(rng):
    # Well conditioned, so that rounding does not grow between the two codes.
    return (sp.random(80, 30, density=0.1, format="csc", random_state=3) + 3 * sp.eye(80, 30)).tocsc()


@pytest.mark.parametrize("kw", [
    dict(),
    dict(atol=1e-10, btol=1e-10),
    dict(damp=0.5),
    dict(iter_lim=3),
    dict(conlim=10.0),
], ids=["defaults", "tight", "damped", "iteration-limit", "condition-limit"])
def test_lsqr_matches_scipy(tall, rng, kw):
    b = rng.standard_normal(80)
    r = vexo.lsqr(tall, b, **kw)
    s = sla.lsqr(tall, b, **kw)
    assert (r.istop, r.iterations) == (s[1], s[2]), f"ours {r.istop}/{r.iterations}, SciPy {s[1]}/{s[2]}"
    np.testing.assert_allclose(r.x, s[0], rtol=1e-10, atol=1e-13)
    np.testing.assert_allclose([r.anorm, r.acond, r.rnorm, r.arnorm, r.xnorm], [s[5], s[6], s[4], s[7], s[8]],
                               rtol=1e-9)


def test_lsqr_zero_rhs_and_x0(tall):
    r = vexo.lsqr(tall, np.zeros(80))
    assert r.istop == 0 and r.iterations == 0 and not r.x.any()
    x0 = np.ones(30)
    b = np.sin(np.arange(80.0))
    r, s = vexo.lsqr(tall, b, x0=x0), sla.lsqr(tall, b, x0=x0)
    assert (r.istop, r.iterations) == (s[1], s[2])
    np.testing.assert_allclose(r.x, s[0], rtol=1e-10)


def test_lsqr_callback_stops_and_raises(tall, rng):
    b = rng.standard_normal(80)
    seen = []
    r = vexo.lsqr(tall, b, atol=1e-14, btol=1e-14, callback=lambda p: seen.append(p["iteration"]) or len(seen) < 4)
    assert r.istop == 8 and r.iterations == 4 and seen == [1, 2, 3, 4]
    np.testing.assert_array_equal(r.x, vexo.lsqr(tall, b, atol=1e-14, btol=1e-14, iter_lim=4).x)

    def boom(p):
        raise KeyError("from the callback")
    with pytest.raises(KeyError, match="from the callback"):
        vexo.lsqr(tall, b, callback=boom)


def test_lsqr_nan_and_bad_arguments(tall):
    b = np.ones(80)
    b[3] = np.nan
    r = vexo.lsqr(tall, b)
    assert r.istop == 7 and np.isnan(r.x).all()
    with pytest.raises(ValueError, match="m==b.m"):
        vexo.lsqr(tall, np.ones(79))
    with pytest.raises(ValueError, match="atol"):
        vexo.lsqr(tall, np.ones(80), atol=np.nan)
    with pytest.raises(ValueError, match="x0"):
        vexo.lsqr(tall, np.ones(80), x0=np.ones(29))
    with pytest.raises(TypeError):
        vexo.lsqr(np.eye(3), np.ones(3))


@pytest.mark.parametrize("form", ["canonical", "unsorted", "duplicates", "int64", "csr", "vexo"])
def test_sparse_input_forms(form):
    A = sp.csc_matrix(np.array([[4.0, 1, 0], [1, 3, 0], [0, 0, 2]]))
    b = np.array([1.0, 2, 3])
    want = np.linalg.solve(A.toarray(), b)
    if form == "unsorted":
        A = sp.csc_matrix((A.data[[1, 0, 3, 2, 4]], A.indices[[1, 0, 3, 2, 4]], A.indptr), shape=A.shape)
        assert not A.has_sorted_indices
    elif form == "duplicates":
        A = sp.csc_matrix((np.array([4, 1, 1, 3, 1, 1]), [0, 1, 0, 1, 2, 2], [0, 2, 4, 6]), shape=(3, 3))
        want = np.linalg.solve(A.toarray(), b)
    elif form == "int64":
        A = sp.csc_matrix((A.data, A.indices.astype(np.int64), A.indptr.astype(np.int64)), shape=A.shape)
        A.indices = A.indices.astype(np.int64)
        A.indptr = A.indptr.astype(np.int64)
    elif form == "csr":
        A = A.tocsr()
    elif form == "vexo":
        A = vexo.SparseMatrix(A)
        assert A.shape == (3, 3) and A.nnz == 5
    if form in ("unsorted", "duplicates", "int64", "csr"):
        with pytest.raises(ValueError, match="strict"):
            vexo.SparseMatrix(A, strict=True)
    elif form == "canonical":
        assert vexo.SparseMatrix(A, strict=True).nnz == 5
    np.testing.assert_allclose(vexo.spsolve(A, b), want, rtol=4 * EPS)
    np.testing.assert_allclose(vexo.lsqr(A, b, atol=1e-12, btol=1e-12).x, want, rtol=1e-10)


def test_bad_csc_refused():
    bad = sp.csc_matrix((np.ones(2), np.array([0, 5]), np.array([0, 1, 2])), shape=(3, 2), copy=False)
    with pytest.raises(IndexError):
        vexo.lsqr(bad, np.ones(3))


def test_spsolve_and_cholesky_against_scipy(rng):
    A = grid(12)
    b = rng.standard_normal(A.shape[0])
    ref = sla.spsolve(A, b)
    np.testing.assert_allclose(vexo.spsolve(A, b), ref, rtol=1e-12)
    ch = vexo.SparseCholesky(A, vexo.SparseCholesky.Method.simplicial)
    assert ch.rows == 144 and 0 < ch.rcond() < 1
    np.testing.assert_allclose(ch.solve(b), ref, rtol=1e-12)
    np.testing.assert_allclose(ch.solve(np.c_[b, 2 * b]), np.c_[ref, 2 * ref], rtol=1e-12)
    with pytest.raises(RuntimeError):
        vexo.SparseCholesky(-A)
    # A singular A is only a warning to UMFPACK: no finite x that passes for one.
    assert not np.isfinite(vexo.spsolve(sp.csc_matrix((2, 2)), np.ones(2))).any()
    with pytest.raises(RuntimeError, match="umfpack"):
        vexo.spsolve(sp.csc_matrix((0, 0)), np.ones(0))
    with pytest.raises(ValueError, match="A.m==A.n"):
        vexo.spsolve(sp.csc_matrix((2, 3)), np.ones(3))


def test_cg_least_squares(tall, rng):
    b = rng.standard_normal(80)
    x, it, rn = vexo.cg(tall, b)
    ref = np.linalg.lstsq(tall.toarray(), b, rcond=None)[0]
    np.testing.assert_allclose(x, ref, rtol=1e-8, atol=1e-10)
    assert 0 < it <= 60 and rn == pytest.approx(np.linalg.norm(tall @ x - b), rel=1e-12)


def test_matrix_market_round_trip(tmp_path, tall, rng):
    p = str(tmp_path / "a.mtx")
    vexo.write_matrix_market(p, tall)
    back = vexo.read_matrix_market(p)
    assert isinstance(back, sp.csc_matrix)
    assert (back != tall).nnz == 0
    D = rng.standard_normal((4, 3))
    vexo.write_matrix_market(p, D)
    np.testing.assert_array_equal(vexo.read_matrix_market_dense(p), D)
    with pytest.raises(RuntimeError):
        vexo.read_matrix_market(str(tmp_path / "missing.mtx"))


def test_results_outlive_their_owner(tall, tmp_path):
    p = str(tmp_path / "a.mtx")
    vexo.write_matrix_market(p, tall)
    A = vexo.read_matrix_market(p)
    data = A.data
    del A
    gc.collect()
    assert data.sum() == pytest.approx(tall.data.sum())
    x = vexo.lsqr(tall, np.ones(80)).x
    base = x.base
    assert base is not None  # a view of the library's block, not a copy
    del base
    gc.collect()
    assert np.isfinite(x).all()


def _addresses(A):
    return (A.indptr.ctypes.data, A.indices.ctypes.data, A.data.ctypes.data)


def test_canonical_csc_is_borrowed_other_forms_copied_once(tall):
    assert vexo._view_arrays(tall) == _addresses(tall)
    assert vexo._view_arrays(tall, strict=True) == _addresses(tall)
    unsorted = tall.copy()
    k = tall.indptr[next(j for j in range(30) if tall.indptr[j + 1] - tall.indptr[j] >= 2)]
    unsorted.indices[[k, k + 1]] = unsorted.indices[[k + 1, k]]
    unsorted.data[[k, k + 1]] = unsorted.data[[k + 1, k]]
    dup = sp.csc_matrix((np.r_[tall.data[:1], tall.data], np.r_[tall.indices[:1], tall.indices],
                         np.r_[0, tall.indptr[1:] + 1]), shape=(80, 30))
    wide = sp.csc_matrix(tall)
    wide.indices = wide.indices.astype(np.int64)
    wide.indptr = wide.indptr.astype(np.int64)
    floats = sp.csc_matrix(tall, dtype=np.float32)
    b = np.sin(np.arange(80.0))
    want = vexo.lsqr(vexo.SparseMatrix(tall), b)
    for name, A in [("unsorted", unsorted), ("duplicates", dup), ("int64", wide), ("float32", floats),
                    ("csr", tall.tocsr())]:
        copied = vexo._view_arrays(A)
        assert all(c != a for c, a in zip(copied, _addresses(A))), name
        with pytest.raises(ValueError, match="strict"):
            vexo.lsqr(A, b, strict=True)
        with pytest.raises(ValueError, match="strict"):
            vexo.spsolve(A, b, strict=True)
        if name in ("unsorted", "int64", "csr"):  # the same matrix: the same bits as the borrowed one
            np.testing.assert_array_equal(vexo.lsqr(A, b).x, want.x, err_msg=name)
    # Borrowed or through vexo.SparseMatrix, the solvers give the same bits.
    got = vexo.lsqr(tall, b)
    np.testing.assert_array_equal(got.x, want.x)
    assert (got.istop, got.iterations) == (want.istop, want.iterations)
    np.testing.assert_array_equal(vexo.cg(tall, b)[0], vexo.cg(vexo.SparseMatrix(tall), b)[0])
    L = grid(6)
    c = np.cos(np.arange(36.0))
    assert vexo._view_arrays(L) == _addresses(L)
    np.testing.assert_array_equal(vexo.spsolve(L, c), vexo.spsolve(vexo.SparseMatrix(L), c))


def test_borrowed_arrays_kept_alive_while_a_solve_holds_them():
    import threading
    import weakref
    A = grid(30)
    b = np.sin(np.arange(900.0))
    want = vexo.lsqr(A, b, atol=1e-12, btol=1e-12).x
    refs = [weakref.ref(A.indptr), weakref.ref(A.indices), weakref.ref(A.data)]
    started, dropped, out = threading.Event(), threading.Event(), []

    def hold(p):
        if p["iteration"] == 1:
            started.set()
            dropped.wait(30)
        return True

    th = threading.Thread(target=lambda: out.append(
        vexo.lsqr(A, b, atol=1e-12, btol=1e-12, callback=hold, strict=True)))
    th.start()
    assert started.wait(30), "the solve did not start"
    # The caller lets go of the arrays the solver reads, and reuses the memory.
    A.indptr, A.indices, A.data = A.indptr.copy(), A.indices.copy(), np.zeros_like(A.data)
    gc.collect()
    junk = [np.full(A.nnz, 7.0) for _ in range(8)]
    assert all(r() is not None for r in refs)
    dropped.set()
    th.join()
    del junk
    gc.collect()
    assert all(r() is None for r in refs)
    np.testing.assert_array_equal(out[0].x, want)


def test_borrowed_csc_checked_once():
    bad = sp.csc_matrix((np.ones(2), np.array([0, 5], dtype=np.int32), np.array([0, 1, 2], dtype=np.int32)),
                        shape=(3, 2), copy=False)
    with pytest.raises(IndexError, match="row 5"):
        vexo.lsqr(bad, np.ones(3), strict=True)
    short = sp.csc_matrix(np.eye(3))
    short.indptr = short.indptr[:3]
    with pytest.raises(ValueError):
        vexo.lsqr(short, np.ones(3))
