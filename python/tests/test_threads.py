"""Two Python threads solving at once give the one-thread bits."""
import threading

import numpy as np
import scipy.sparse as sp

import vexo


def test_two_threads_same_bits():
    k = 40
    t = sp.diags([-1, 2, -1], [-1, 0, 1], shape=(k, k))
    A = vexo.SparseMatrix((sp.kronsum(t, t) + 0.01 * sp.eye(k * k)).tocsc())
    bs = [np.sin(np.arange(k * k) * (i + 1.0)) for i in range(2)]
    q = np.random.default_rng(5).standard_normal((20000, 4))
    alone = [vexo.lsqr(A, b, atol=1e-12, btol=1e-12).x for b in bs]
    alone_q = vexo.quat_to_euler(q, "ZYX")
    out = [None, None]
    started = threading.Barrier(2)

    def work(i):
        started.wait()
        out[i] = (vexo.lsqr(A, bs[i], atol=1e-12, btol=1e-12).x, vexo.quat_to_euler(q, "ZYX"))

    th = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for x in th:
        x.start()
    for x in th:
        x.join()
    for i in range(2):
        np.testing.assert_array_equal(out[i][0], alone[i])
        np.testing.assert_array_equal(out[i][1], alone_q)


def test_two_threads_with_callbacks():
    k = 30
    t = sp.diags([-1, 2, -1], [-1, 0, 1], shape=(k, k))
    A = (sp.kronsum(t, t) + 0.01 * sp.eye(k * k)).tocsc()
    b = np.cos(np.arange(k * k))
    counts, out = [0, 0], [None, None]

    def work(i):
        def cb(p):
            counts[i] += 1
            return p["iteration"] < 40
        out[i] = vexo.lsqr(A, b, atol=1e-12, btol=1e-12, callback=cb)

    th = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for x in th:
        x.start()
    for x in th:
        x.join()
    for i in range(2):
        assert out[i].istop == 8 and out[i].iterations == 40 and counts[i] == 40
        np.testing.assert_array_equal(out[i].x, vexo.lsqr(A, b, atol=1e-12, btol=1e-12, iter_lim=40).x)
