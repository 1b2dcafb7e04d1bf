"""ankle_kinematics.sensitivity against references that do not difference the module: the implicit
derivative of the rod's loop-closure equation of an independent model, and the exact estimate's
actual error on a robot built longer than its model."""

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics import sensitivity as sens
from closed_chain import CRANK_OFFSET, FOOT, PITCH_OFFSET

POSES = np.array([[0.0, 0.0], [0.4, 0.25], [-0.6, -0.3], [-1.1, 0.4], [0.5, -0.35]])
GEOMETRY = ak.Geometry({"BC_l": 35.6, "OA1_l": 289.3, "C2P2_l": 220.8, "AB_r": 30.4, "OA2_r": 219.2})


def implicit(leg, q, lengths):
    """d(crank angle)/d(length) of each limb = -(dr/dL) / (dr/da), r = |foot - crank end|^2 - rod^2,
    at the crank angles the module gives (checked to close r first)."""
    qP, status = ak.actuator_positions(leg, q, lengths)
    assert np.all(status == ak.Status.OK)
    g = {name: lengths.lengths[name + ("_l" if leg == "left" else "_r")] for name in ak.geometry.LENGTHS}
    pitch, roll = q[:, 0] - PITCH_OFFSET, q[:, 1]
    out = np.zeros((len(q), 2, 6))
    for limb in (1, 2):
        side = (-1.0 if limb == 1 else 1.0) * (1.0 if leg == "left" else -1.0)
        x, y, z = FOOT[0], side * FOOT[1], FOOT[2]
        y1, z1 = np.cos(roll) * y - np.sin(roll) * z, np.sin(roll) * y + np.cos(roll) * z
        foot = np.stack([np.cos(pitch) * x + np.sin(pitch) * z1, y1, -np.sin(pitch) * x + np.cos(pitch) * z1], 1)
        a = qP[:, limb - 1] + CRANK_OFFSET
        oa, rod = g[f"OA{limb}"], g[f"C{limb}P{limb}"]
        end = np.stack([-g["BC"] * np.cos(a), np.full_like(a, side * g["AB"]), oa + g["BC"] * np.sin(a)], 1)
        w = foot - end
        np.testing.assert_allclose(np.sum(w * w, 1), rod ** 2, rtol=1e-12)
        dr_da = -2 * (w[:, 0] * g["BC"] * np.sin(a) + w[:, 2] * g["BC"] * np.cos(a))
        dr = {"BC": -2 * (-w[:, 0] * np.cos(a) + w[:, 2] * np.sin(a)), "AB": -2 * w[:, 1] * side,
              f"OA{limb}": -2 * w[:, 2], f"C{limb}P{limb}": np.full(len(q), -2 * rod)}
        for k, name in enumerate(ak.geometry.LENGTHS):
            if name in dr:
                out[:, limb - 1, k] = -dr[name] / dr_da
    return out


@pytest.mark.parametrize("leg", ak.LEGS)
@pytest.mark.parametrize("geometry", [ak.Geometry(), GEOMETRY], ids=["default", "built"])
def test_crank_derivatives_match_the_loop_closure(leg, geometry):
    D, status = sens.crank_sensitivity(leg, POSES, geometry)
    assert np.all(status == ak.Status.OK)
    np.testing.assert_allclose(D[:, :, :6], implicit(leg, POSES, geometry), rtol=1e-7, atol=1e-10)
    np.testing.assert_array_equal(D[:, :, 6:], np.broadcast_to(np.eye(2), (len(POSES), 2, 2)))


def test_names_pick_columns_and_the_other_leg_is_zero():
    D, _ = sens.crank_sensitivity("right", POSES, GEOMETRY)
    picked, _ = sens.crank_sensitivity("right", POSES, GEOMETRY, names=["offset2", "C1P1", "OA1_l", "AB_r"])
    order = sens.parameters("right")
    np.testing.assert_array_equal(picked[:, :, 0], D[:, :, order.index("offset2")])
    np.testing.assert_array_equal(picked[:, :, 1], D[:, :, order.index("C1P1_r")])
    np.testing.assert_array_equal(picked[:, :, 2], 0.0)
    np.testing.assert_array_equal(picked[:, :, 3], D[:, :, order.index("AB_r")])
    for bad in (["C3P3"], ["OA1", "OA1_l"], "OA1"):
        with pytest.raises((ValueError, TypeError)):
            sens.crank_sensitivity("left", POSES, names=bad)


def test_failing_poses_are_nan_with_their_status():
    q = np.array([[0.0, 0.0], [np.nan, 0.0], [0.8, -0.5]])
    D, status = sens.crank_sensitivity("left", q)
    _, reference = ak.actuator_positions("left", q)
    assert status[0] == ak.Status.OK and status[1] == ak.Status.NOT_FINITE and status[2] == reference[2] != 0
    assert np.all(np.isfinite(D[0])) and np.all(np.isnan(D[1:]))


@pytest.mark.parametrize("leg", ak.LEGS)
@pytest.mark.parametrize("name,by", [("C1P1", 0.05), ("OA2", -0.05), ("BC", 0.05), ("AB", 0.2),
                                     ("offset1", 2e-3), ("offset2", -2e-3)])
def test_pose_error_is_that_of_the_estimate_on_a_robot_built_otherwise(leg, name, by):
    """The robot has one parameter off by `by`; its readings, estimated with the model's lengths, give a
    pose whose error the first-order prediction matches to second order in `by`."""
    q = POSES[:4]
    full = sens.resolve(leg, [name])[0]
    robot = GEOMETRY if full in sens.OFFSETS else GEOMETRY.changed(full, by)
    readings, status = ak.actuator_positions(leg, q, robot)
    assert np.all(status == ak.Status.OK)
    if full in sens.OFFSETS:
        readings[:, sens.OFFSETS.index(full)] += by
    estimate, status = ak.joint_positions(leg, readings, geometry=GEOMETRY, q0=q)
    assert np.all(status == ak.Status.OK)
    E, status = sens.pose_sensitivity(leg, q, GEOMETRY, names=[name])
    assert np.all(status == ak.Status.OK)
    error = estimate - q
    assert np.abs(error).max() > 1e-4  # the case moves the estimate at all
    np.testing.assert_allclose(E[:, :, 0] * by, error, rtol=0, atol=0.02 * np.abs(error).max())
