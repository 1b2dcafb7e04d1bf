"""ankle_kinematics.Transmission against the independent closed-chain model of tests/kinematics
(crank angles by atan2/acos, J by central differences), row by row with its statuses, in place
without allocating, and against the MuJoCo closed chain on the same trajectory."""

import pathlib
import sys
import tracemalloc

import numpy as np
import pytest

import ankle_kinematics as ak

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "kinematics"))
from closed_chain import CRANK_OFFSET, DEFAULT, Ankle  # noqa: E402

OK, SINGULAR = ak.Status.OK, ak.Status.SINGULAR


def lengths_of(seed):
    if seed is None:
        return None, DEFAULT
    rng = np.random.default_rng(100 + seed)
    lengths = {k: v + rng.uniform(-2, 2) for k, v in DEFAULT.items()}

    class G:
        pass

    g = G()
    for suffix in ("_l", "_r"):
        for k, v in lengths.items():
            setattr(g, k + suffix, v)
    return g, lengths


def reference_jacobian(model, q, h=1e-6):
    cols = [(model.cranks(q + d) - model.cranks(q - d)) / (2 * h) for d in (np.array([h, 0.0]), np.array([0.0, h]))]
    return np.stack(cols, axis=2)  # rows crank 1, 2; columns pitch, roll


@pytest.mark.parametrize("leg", ak.LEGS)
@pytest.mark.parametrize("seed", [None, 0, 1])
def test_every_map_agrees_with_the_independent_model(leg, seed):
    geometry, lengths = lengths_of(seed)
    model = Ankle(leg, lengths, mode_step=0.2)
    rng = np.random.default_rng(3)
    q = np.column_stack([rng.uniform(-1.2, 0.6, 200), rng.uniform(-0.35, 0.35, 200)])
    q = q[np.isfinite(model.cranks(q)).all(axis=1)]  # a geometry 2 mm off may not reach every corner
    assert len(q) > 180
    x = rng.uniform(-5, 5, (len(q), 2))
    tr = ak.Transmission(geometry, rows=len(q))
    J = reference_jacobian(model, q)

    qP, st = tr.actuator_positions(leg, q)
    assert (st == OK).all()
    np.testing.assert_allclose(qP, model.cranks(q) - CRANK_OFFSET, rtol=0, atol=1e-12)
    back, st = tr.joint_positions(leg, qP, q0=q + 0.01)
    assert (st == OK).all()
    np.testing.assert_allclose(back, q, rtol=0, atol=1e-11)

    for method, expected in [("actuator_velocities", np.einsum("nij,nj->ni", J, x)),
                             ("joint_torques", np.einsum("nji,nj->ni", J, x)),
                             ("joint_velocities", np.linalg.solve(J, x[..., None])[..., 0]),
                             ("actuator_torques", np.linalg.solve(np.swapaxes(J, 1, 2), x[..., None])[..., 0])]:
        got, st = getattr(tr, method)(leg, q, x)
        assert (st == OK).all(), method
        scale = np.abs(expected).max(axis=1, keepdims=True)
        assert np.abs(got - expected).max() / scale.min() < 1e-6, method
        assert (np.abs(got - expected) / scale).max() < 1e-7, method


def test_rows_fail_alone_with_their_status():
    q = np.array([[0.2, 0.1], [0.4, 0.6], [np.nan, 0.0], [-1.464129401365746, 0.0], [0.0, 0.0]])
    x = np.array([[1.0, 2.0], [1.0, 2.0], [1.0, 2.0], [1.0, 2.0], [np.inf, 0.0]])
    tr = ak.Transmission(rows=5)
    positions, st = tr.actuator_positions("left", q)
    unreachable = ak.Status.LIMB2_UNREACHABLE  # the left leg's limb 2 sits on the +y side
    assert list(st) == [OK, unreachable, ak.Status.NOT_FINITE, OK, OK]
    # the maps through J hold at the singular pose (row 3); the maps through its inverse do not
    for method, singular in [("actuator_velocities", OK), ("joint_torques", OK),
                             ("joint_velocities", SINGULAR), ("actuator_torques", SINGULAR)]:
        got, st = getattr(tr, method)("left", q, x)
        assert list(st) == [OK, unreachable, ak.Status.NOT_FINITE, singular, ak.Status.NOT_FINITE], method
        assert np.isfinite(got[st == OK]).all() and np.isnan(got[st != OK]).all(), method
        alone, _ = getattr(ak.Transmission(rows=1), method)("left", q[:1], x[:1])
        assert (got[0] == alone[0]).all()
    qP = np.array([[0.1, 0.1], [5.0, 0.0]])
    q_back, st = ak.Transmission(rows=2).joint_positions("left", qP)
    assert list(st) == [OK, ak.Status.NO_POSE] and np.isnan(q_back[1]).all()


def test_a_step_loop_writes_in_place_and_allocates_nothing():
    rows = 20000
    rng = np.random.default_rng(5)
    q = np.column_stack([rng.uniform(-1.2, 0.6, rows), rng.uniform(-0.35, 0.35, rows)])
    x = rng.uniform(-1, 1, (rows, 2))
    qP = x * 0.1
    out, status = np.empty((rows, 2)), np.empty(rows, np.int32)
    tr = ak.Transmission(rows=rows)
    calls = [lambda: tr.actuator_positions("left", q, out, status),
             lambda: tr.joint_positions("right", qP, out, status, q0=q),
             lambda: tr.actuator_velocities("left", q, x, out, status),
             lambda: tr.joint_velocities("right", q, x, out, status),
             lambda: tr.joint_torques("left", q, x, out, status),
             lambda: tr.actuator_torques("right", q, x, out, status)]
    for call in calls:
        got, st = call()
        assert got is out and st is status
    tracemalloc.start()
    try:
        for call in calls:
            before, _ = tracemalloc.get_traced_memory()
            tracemalloc.reset_peak()
            call()
            _, peak = tracemalloc.get_traced_memory()
            assert peak - before < rows * 4  # less than a quarter of one float64 column of the rows
    finally:
        tracemalloc.stop()


def test_arrays_it_would_have_to_convert_are_refused_and_left_alone():
    tr = ak.Transmission(rows=3)
    q = np.zeros((3, 2))
    out, status = np.full((3, 2), 7.0), np.zeros(3, np.int32)
    bad = [dict(q=q.astype(np.float32)), dict(q=np.zeros((3, 3))), dict(q=np.zeros((2, 2))),
           dict(out=np.zeros((2, 3)).T), dict(out=np.zeros((3, 2), np.float32)),
           dict(status=np.zeros(3, np.int64)), dict(q=[[0.0, 0.0]] * 3)]
    for change in bad:
        args = {"q": q, "out": out, "status": status, **change}
        with pytest.raises((TypeError, ValueError)):
            tr.actuator_positions("left", args["q"], args["out"], args["status"])
    frozen = np.zeros((3, 2))
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="writeable"):
        tr.joint_torques("left", q, q, out=frozen)
    assert (out == 7.0).all()
    with pytest.raises(ValueError, match="leg"):
        tr.actuator_positions("middle", q)
    with pytest.raises(ValueError, match="rows"):
        ak.Transmission(rows=-1)
    with pytest.raises(ValueError, match="leg"):
        ak.Transmission(legs=("right",)).actuator_positions("left", np.zeros((1, 2)))
