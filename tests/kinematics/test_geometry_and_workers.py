"""ankle_kinematics.Geometry (every way in gives the same lengths, bad input is one line naming it,
TOML written back reads back the same) and workers= on every batch function (chunks on a thread
pool give what one thread gives, bit for bit)."""

import math
import pickle

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics import Geometry, GeometryError

DEFAULT = {"BC": 35.0, "OA1": 290.0, "OA2": 220.0, "C1P1": 290.0, "C2P2": 220.0, "AB": 29.81625}
# C1P1 on both legs (a name without its suffix), then the right leg's BC alone
CHANGED = {"C1P1_l": 291.0, "C1P1_r": 291.0, "BC_r": 36.0}


def expected_lengths(changed):
    out = {f"{name}{suffix}": value for suffix in ("_l", "_r") for name, value in DEFAULT.items()}
    out.update(changed)
    return out


@pytest.mark.parametrize("kind", ["mapping", "toml", "TOML-suffix", "json", "funcDaltrans", "updated"])
def test_every_way_in_gives_the_same_lengths(tmp_path, kind):
    if kind == "mapping":
        g = Geometry({"C1P1": 291, "BC_r": 36})
    elif kind in ("toml", "TOML-suffix"):
        path = tmp_path / ("g.toml" if kind == "toml" else "G.TOML")
        path.write_text("C1P1 = 291\nBC_r = 36.0\n")
        g = Geometry.load(path)
    elif kind == "json":
        (tmp_path / "g.json").write_text('{"C1P1": 291, "BC_r": 36}')
        g = Geometry.of(str(tmp_path / "g.json"))
    elif kind == "funcDaltrans":
        from daltlib_python import funcDaltrans
        t = funcDaltrans()
        t.C1P1_l, t.C1P1_r, t.BC_r = 291.0, 291.0, 36.0
        g = Geometry.of(t)
    else:
        g = Geometry().updated({"C1P1": "291"}, text=True).updated({"BC_r": 36})
    assert g.lengths == expected_lengths(CHANGED)
    assert g.differences() == CHANGED
    assert (g.BC_l, g.BC_r, g.C1P1_l) == (35.0, 36.0, 291.0)
    assert g == Geometry(CHANGED) and hash(g) == hash(Geometry(CHANGED))
    assert pickle.loads(pickle.dumps(g)) == g


def test_the_functions_read_a_geometry_as_they_read_a_funcDaltrans():
    """A Geometry, a mapping and a funcDaltrans with the same lengths give the same numbers, and a
    changed length of one leg moves only that leg's cranks."""
    from daltlib_python import funcDaltrans
    t = funcDaltrans()
    t.C1P1_l, t.C1P1_r, t.BC_r = 291.0, 291.0, 36.0
    q = np.array([[0.3, 0.1], [-0.5, -0.2]])
    for leg in ak.LEGS:
        want = ak.actuator_positions(leg, q, t)[0]
        for geometry in (Geometry(CHANGED), CHANGED):
            np.testing.assert_array_equal(ak.actuator_positions(leg, q, geometry)[0], want)
            np.testing.assert_array_equal(ak.torque_capacity(leg, q, geometry=geometry)[0],
                                          ak.torque_capacity(leg, q, geometry=t)[0])
    np.testing.assert_array_equal(ak.actuator_positions("left", q, Geometry({"BC_r": 36}))[0],
                                  ak.actuator_positions("left", q)[0])
    assert not np.array_equal(ak.actuator_positions("right", q, Geometry({"BC_r": 36}))[0],
                              ak.actuator_positions("right", q)[0])


def test_toml_written_back_reads_back_equal(tmp_path):
    # lengths whose shortest decimal has many digits, and one a float32 would round
    g = Geometry({"AB": 29.81625, "C2P2_r": 220.1 + 1e-13, "OA1_l": 1 / 3})
    text = g.to_toml()  # a description file: each leg's table holds its six lengths
    assert "format = 1" in text.splitlines() and "OA1 = 0.3333333333333333" in text.splitlines()
    assert sum(line.split(" = ")[0] in ak.geometry.LENGTHS for line in text.splitlines()) == len(ak.geometry.NAMES)
    g.save(tmp_path / "g.toml")
    assert Geometry.load(tmp_path / "g.toml") == g
    assert sorted(p.name for p in tmp_path.iterdir()) == ["g.toml"]


# (input, the line it must give); {p} is the file's path
BAD_GEOMETRIES = [
    ({"C1P2_l": 290}, "geometry: unknown length 'C1P2_l'; the names are BC_l"),
    ({"BC": 0}, "geometry: BC must be finite and positive, not 0"),
    ({"AB_r": -3.0}, "geometry: AB_r must be finite and positive, not -3.0"),
    ({"OA1": math.nan}, "geometry: OA1 must be finite and positive, not nan"),
    ({"OA2_l": math.inf}, "geometry: OA2_l must be finite and positive, not inf"),
    ({"C1P1_l": True}, "geometry: C1P1_l must be a length in mm, not True"),
    ({"C1P1_l": "291"}, "geometry: C1P1_l must be a length in mm, not '291'"),  # a numeral only from text
    ([("BC", 35)], "geometry: must be a table of names and lengths in mm, not list"),
    (("file", "g.toml", ""), "--geometry {p}: names no length"),
    (("file", "g.json", "{}"), "--geometry {p}: names no length"),
    (("file", "g.json", ""), "--geometry {p}: not valid JSON"),
    (("file", "g.toml", "C1P1_l = = 3\n"), "--geometry {p}: not valid TOML"),
    (("file", "g.toml", "[C1P1_l]\nx = 3\n"), "--geometry {p}: C1P1_l must be a length in mm, not {{'x': 3}}"),
    (("file", "g.json", "[290]"), "--geometry {p}: must hold a table of names and lengths in mm"),
    (("file", "g.yaml", "BC: 35\n"), "--geometry {p}: must be a .toml or .json file"),
    (("file", "g.toml", b"\xff\xfe"), "--geometry {p}: not valid TOML"),
    (("missing", "none.toml", None), "--geometry {p}: cannot read it"),
]


@pytest.mark.parametrize("given, says", BAD_GEOMETRIES, ids=[str(g)[:40] for g, _ in BAD_GEOMETRIES])
def test_bad_geometries_raise_one_line_naming_them(tmp_path, given, says):
    if isinstance(given, tuple):
        kind, name, content = given
        path = tmp_path / name
        if content is not None:
            path.write_bytes(content if isinstance(content, bytes) else content.encode())
        make = lambda: Geometry.of(path)  # noqa: E731
        says = says.format(p=path)
    else:
        make = lambda: Geometry(given)  # noqa: E731
    with pytest.raises(GeometryError) as e:
        make()
    assert isinstance(e.value, ValueError)
    assert str(e.value).startswith(says) and "\n" not in str(e.value), str(e.value)
    # the batch functions refuse the same mapping with the same line
    if isinstance(given, dict):
        with pytest.raises(GeometryError, match="^" + says[:20]):
            ak.actuator_positions("left", np.zeros((1, 2)), given)


def test_a_geometry_cannot_be_changed_in_place():
    g = Geometry()
    with pytest.raises(AttributeError):
        g.BC_l = 40.0
    g.lengths["BC_l"] = 40.0  # a copy
    assert g.BC_l == 35.0 and g.changed("BC_l", 1.5).BC_l == 36.5 and g.BC_l == 35.0
    with pytest.raises(AttributeError, match="no length 'BC'"):
        g.BC


# ---- workers= ----

def mixed_poses(n, seed=5):
    """Poses over and beyond the workspace (reached, unreached, near singular), some not finite."""
    rng = np.random.default_rng(seed)
    q = np.stack([rng.uniform(-1.8, 1.2, n), rng.uniform(-0.9, 0.9, n)], axis=1)
    q[::997] = np.nan
    return q


CALLS = {
    "actuator_positions": lambda q, w: ak.actuator_positions("right", q, Geometry({"BC_r": 36}), workers=w),
    "joint_positions": lambda qP, w: ak.joint_positions("left", qP, workers=w),
    "joint_positions_warm": lambda qP, w: ak.joint_positions("left", qP, q0=np.zeros_like(qP), workers=w),
    "joint_positions_network": lambda qP, w: ak.joint_positions("left", qP, exact=False, workers=w),
    "jacobian": lambda q, w: ak.jacobian("left", q, workers=w),
    "singularity": lambda q, w: ak.singularity("right", q, workers=w),
    "torque_capacity": lambda q, w: ak.torque_capacity("left", q, 40.0, workers=w),
    "speed_capacity": lambda q, w: ak.speed_capacity("right", q, 2.0, workers=w),
}


@pytest.fixture(scope="module")
def batch():
    """More than three chunks and a partial one: q, and the actuator positions the exact estimate
    takes (some of them of no pose, some not finite)."""
    q = mixed_poses(3 * ak.CHUNK + 1234)
    qP, _ = ak.actuator_positions("left", q, workers=1)
    qP[np.isnan(qP[:, 0])] = np.array([1.1, -1.3])
    qP[::1001, 1] = np.inf
    return q, qP


@pytest.mark.parametrize("name", CALLS)
def test_workers_give_what_one_thread_gives_bit_for_bit(batch, name):
    x = batch[1] if name.startswith("joint") else batch[0]
    one = CALLS[name](x, 1)
    # the single call of the core over the whole batch, without chunks, is what workers=1 gives
    if name == "actuator_positions":
        whole = ak._core.actuator_positions(False, x, np.array(Geometry({"BC_r": 36}).leg("right")))
        for a, b in zip(one, whole):
            np.testing.assert_array_equal(a, b)
    statuses = set(one[-1].tolist())
    assert len(statuses) > 1, statuses  # the batch holds more than OK
    for workers in (2, 3, None):
        many = CALLS[name](x, workers)
        assert len(many) == len(one)
        for a, b in zip(one, many):
            assert a.shape == b.shape and a.dtype == b.dtype
            np.testing.assert_array_equal(a, b)


def test_chunks_run_on_several_threads(batch, monkeypatch):
    """workers=3 really spreads the chunks: the core is entered from three threads at once."""
    import threading
    seen, gate, calls = set(), threading.Barrier(3, timeout=60), []
    real = ak._core.actuator_positions

    def core(*args):
        calls.append(1)
        seen.add(threading.get_ident())
        if len(calls) <= 3:
            gate.wait()  # passes only once three chunks are inside the core together
        return real(*args)

    monkeypatch.setattr(ak._core, "actuator_positions", core)
    ak.actuator_positions("left", batch[0], workers=3)
    assert len(seen) == 3 and not gate.broken


@pytest.mark.parametrize("workers, error", [(0, ValueError), (-2, ValueError), (1.5, TypeError), ("2", TypeError),
                                            (True, TypeError)])
def test_bad_workers_raise(workers, error):
    for call in CALLS.values():
        with pytest.raises(error, match="workers"):
            call(np.zeros((1, 2)), workers)


def test_default_workers_are_the_cores_this_process_may_use():
    import os
    assert ak.default_workers() == len(os.sched_getaffinity(0))
