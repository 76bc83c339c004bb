"""Rotations against scipy.spatial.transform on the same input."""
import warnings

import numpy as np
import pytest
from scipy.spatial.transform import Rotation, Slerp

import vexo
from conftest import EPS

SEQS = ["xyz", "xzy", "yxz", "yzx", "zxy", "zyx", "xyx", "xzx", "yxy", "yzy", "zxz", "zyz"]
SEQS += [s.upper() for s in SEQS]


def same_rotation(q, ref_xyzw, tol):
    """q (scalar first) against SciPy's scalar-last quaternions, up to sign."""
    r = vexo.quat_to_scipy(q)
    d = np.minimum(np.abs(r - ref_xyzw).max(axis=-1), np.abs(r + ref_xyzw).max(axis=-1))
    assert d.max() <= tol, f"max difference {d.max()} > {tol}"


@pytest.fixture
def rots(rng):
    # Random rotations, the identity, half turns about each axis and a near-half turn.
    extra = Rotation.from_rotvec([[0, 0, 0], [np.pi, 0, 0], [0, np.pi, 0], [0, 0, np.pi], [0, 0, np.pi - 1e-9]])
    return Rotation.concatenate([Rotation.random(200, random_state=7), extra])


def test_scipy_order_round_trip(rots):
    q = vexo.quat_from_scipy(rots.as_quat())
    assert q.shape == (len(rots), 4)
    np.testing.assert_array_equal(vexo.quat_to_scipy(q), rots.as_quat())
    np.testing.assert_array_equal(q[:, 0], rots.as_quat()[:, 3])


def test_matrix_conversions(rots):
    q = vexo.quat_from_scipy(rots.as_quat())
    np.testing.assert_allclose(vexo.quat_to_matrix(q), rots.as_matrix(), rtol=0, atol=8 * EPS)
    # The trace case divides by 4w down to |w| = 5e-4 (1e-13 relative at most).
    same_rotation(vexo.quat_from_matrix(rots.as_matrix()), rots.as_quat(), 1e-13)
    # One item without the leading axis gives one item back.
    assert vexo.quat_to_matrix(q[0]).shape == (3, 3)


def test_rotvec_conversions(rots):
    q = vexo.quat_from_scipy(rots.as_quat())
    rv = rots.as_rotvec()
    np.testing.assert_allclose(vexo.quat_to_rotvec(q), rv, rtol=0, atol=64 * EPS)
    same_rotation(vexo.quat_from_rotvec(rv), rots.as_quat(), 8 * EPS)
    np.testing.assert_allclose(vexo.matrix_from_rotvec(rv), rots.as_matrix(), rtol=0, atol=16 * EPS)
    # Away from the half turn, where the sign of the axis is arbitrary.
    away = np.linalg.norm(rv, axis=1) < 3
    np.testing.assert_allclose(vexo.matrix_to_rotvec(rots.as_matrix())[away], rv[away], rtol=0, atol=64 * EPS)


@pytest.mark.parametrize("seq", SEQS)
def test_euler_all_conventions(seq, rots):
    q = vexo.quat_from_scipy(rots.as_quat())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # SciPy's gimbal-lock note on the half turns
        ang = rots.as_euler(seq)
    same_rotation(vexo.quat_from_euler(seq, ang), Rotation.from_euler(seq, ang).as_quat(), 8 * EPS)
    np.testing.assert_allclose(vexo.matrix_from_euler(seq, ang), Rotation.from_euler(seq, ang).as_matrix(),
                               rtol=0, atol=16 * EPS)
    ours = vexo.quat_to_euler(q, seq)
    # Away from gimbal lock the angles are SciPy's; at lock the rotation is.
    lock = np.abs(np.cos(ang[:, 1]) if seq[0].lower() != seq[2].lower() else np.sin(ang[:, 1])) < 1e-6
    # Angles of +-pi may come out as either sign.
    diff = np.angle(np.exp(1j * (ours - ang)))
    assert np.abs(diff[~lock]).max() <= 1e-12, f"{np.abs(diff[~lock]).max()}"

    same_rotation(vexo.quat_from_euler(seq, ours), rots.as_quat(), 1e-12)
    same_rotation(vexo.quat_from_euler(seq, vexo.matrix_to_euler(rots.as_matrix(), seq)), rots.as_quat(), 1e-12)


def test_euler_degrees():
    a = np.array([10.0, 20.0, 30.0])
    same_rotation(vexo.quat_from_euler("ZYX", a, degrees=True), Rotation.from_euler("ZYX", a, degrees=True).as_quat(),
                  4 * EPS)
    np.testing.assert_allclose(vexo.quat_to_euler(vexo.quat_from_euler("ZYX", a, True), "ZYX", True), a, atol=1e-12)


def test_apply_multiply_slerp(rots, rng):
    q = vexo.quat_from_scipy(rots.as_quat())
    p = rng.standard_normal((len(rots), 3))
    np.testing.assert_allclose(vexo.quat_apply(q, p), rots.apply(p), rtol=0, atol=32 * EPS)
    # One rotation on many points, as Rotation.apply broadcasts.
    np.testing.assert_allclose(vexo.quat_apply(q[3], p), rots[3].apply(p), rtol=0, atol=32 * EPS)
    ab = vexo.quat_multiply(q[:-1], q[1:])
    same_rotation(ab, (rots[:-1] * rots[1:]).as_quat(), 8 * EPS)
    t = np.linspace(0, 1, 7)
    ref = Slerp([0, 1], Rotation.concatenate([rots[0], rots[1]]))(t).as_quat()
    same_rotation(vexo.slerp(q[0], q[1], t), ref, 64 * EPS)
    assert vexo.slerp(q[0], q[1], 0.5).shape == (4,)


def test_lie_maps(rng):
    r = rng.standard_normal((50, 3))
    R = vexo.so3_exp(r)
    np.testing.assert_allclose(R, Rotation.from_rotvec(r).as_matrix(), rtol=0, atol=16 * EPS)
    np.testing.assert_allclose(vexo.so3_log(R), np.where(np.linalg.norm(r, axis=1, keepdims=True) < np.pi, r, vexo.so3_log(R)),
                               rtol=0, atol=1e-12)
    J, Ji = vexo.so3_left_jacobian(r), vexo.so3_left_jacobian_inv(r)
    np.testing.assert_allclose(J @ Ji, np.broadcast_to(np.eye(3), J.shape), atol=1e-12)
    np.testing.assert_array_equal(vexo.vee(vexo.hat(r)), r)
    xi = np.hstack([rng.standard_normal((50, 3)), 0.5 * r / np.linalg.norm(r, axis=1, keepdims=True)])
    T = vexo.se3_exp(xi)
    assert T.shape == (50, 4, 4)
    np.testing.assert_array_equal(T[:, 3], np.broadcast_to([0, 0, 0, 1.0], (50, 4)))
    np.testing.assert_allclose(vexo.se3_log(T), xi, rtol=0, atol=1e-12)


@pytest.mark.parametrize("call", [
    lambda: vexo.quat_to_matrix(np.zeros((5, 3))),
    lambda: vexo.quat_from_matrix(np.zeros((5, 3, 4))),
    lambda: vexo.quat_apply(np.zeros((4, 4)), np.zeros((5, 3))),
    lambda: vexo.quat_from_euler("xyx ", np.zeros(3)),
    lambda: vexo.quat_to_euler(np.zeros(4), "xYz"),
    lambda: vexo.slerp(np.zeros((3, 4)), np.zeros((2, 4)), 0.5),
], ids=["quat-shape", "matrix-shape", "apply-counts", "seq-length", "seq-case", "slerp-counts"])
def test_bad_shapes_raise_value_error(call):
    with pytest.raises(ValueError):
        call()


def test_non_contiguous_and_integer_input():
    q = np.zeros((4, 8))
    q[0] = 1
    np.testing.assert_array_equal(vexo.quat_to_matrix(q.T[::2]), np.broadcast_to(np.eye(3), (4, 3, 3)))
    np.testing.assert_array_equal(vexo.quat_to_matrix(np.array([1, 0, 0, 0])), np.eye(3))
