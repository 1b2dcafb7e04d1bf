"""The report's design targets and verdict against the reference model of test_report (cranks by
loop closure, J by implicit differentiation); threshold areas measured on fields whose areas are
known; the linkage drawing's points closing every rod; and the report's smaller mended faults."""

import json
import math
import pathlib

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics.analysis import targets, workspace
from ankle_kinematics.analysis.folder import MARKER
from ankle_kinematics.report import cli, figures, grids, page as page_module, sensitivity, summary, writer
from ankle_kinematics.report.linkage import draw_linkage, points
from test_report import WORKSPACE, actuators, capacities, jacobian as reference_jacobian

GRID = (37, 15)


def write_target(tmp_path, text, name="target.toml"):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


# ---- The target file ----

def test_a_target_in_degrees_is_the_same_target_in_radians(tmp_path):
    deg = targets.load(write_target(tmp_path, """
[range]
unit = "deg"
pitch = [-45, 30]
roll = [-10, 10]
[rating]
torque = 40
[required]
speed_pitch = 18
torque_combined = [[20, 5]]
""", "deg.toml"))
    rad = targets.load(write_target(tmp_path, f"""
[range]
pitch = [{math.radians(-45)!r}, {math.radians(30)!r}]
roll = [{math.radians(-10)!r}, {math.radians(10)!r}]
[rating]
torque = 40
[required]
speed_pitch = {math.radians(18)!r}
torque_combined = [[20, 5]]
""", "rad.toml"))
    for t in (deg, rad):
        assert np.ravel(t.box) == pytest.approx(np.radians([-45, 30, -10, 10]))
        assert t.required == pytest.approx({"speed_pitch": math.radians(18)})  # joint speeds in the file's unit/s
        assert (t.torque_rating, t.speed_rating, t.combined) == (40.0, workspace.SPEED_LIMIT, ((20.0, 5.0),))
    assert targets.Target().box == WORKSPACE  # the default: today's workspace and rating
    assert (targets.Target().torque_rating, targets.Target().speed_rating) == (50.0, 1.0)


BAD_TARGETS = [
    ("[range]\nunit = 'grad'\n", "range.unit must be \"rad\" or \"deg\""),
    ("[range]\npitch = [0.5, -0.5]\n", "range.pitch must go from the lower to the higher angle"),
    ("[range]\npitch = [0, 1]\nposes = [[0, 0]]\n", "a box (pitch, roll) or poses, not both"),
    ("[range]\nposes = [[0, 0, 0]]\n", "range.poses[0] must be a pair"),
    ("[rating]\ntorque = -50\n", "rating.torque must be positive"),
    ("[required]\ntorque_yaw = 3\n", "unknown key 'torque_yaw' in [required]"),
    ("[required]\ntorque_combined = [[0, 0]]\n", "holds [0, 0]"),
    ("[required]\ntorque_pitch = 'a lot'\n", "required.torque_pitch must be a finite number"),
    ("[limits]\n", "unknown table 'limits'"),
    ("torque = = 3\n", "not valid TOML"),
]


@pytest.mark.parametrize("text, says", BAD_TARGETS, ids=[s for _, s in BAD_TARGETS])
def test_bad_targets_end_in_one_line(tmp_path, capsys, text, says):
    path = write_target(tmp_path, text)
    with pytest.raises(SystemExit) as end:
        cli.main(["--out", str(tmp_path / "out"), "--resolution", "9", "--target", path])
    err = capsys.readouterr().err
    assert end.value.code == 2 and err.count("\n") == 1 and says in err and f"--target {path}" in err, err
    assert not (tmp_path / "out").exists()


# ---- The verdict ----

def reference_rows(leg, q, g, rating=50.0, speed=1.0):
    """Per pose, from the reference model: reached, pure capacities, and the crank torques of a unit
    pure pitch and roll torque (to name the limb)."""
    reached = ~np.isnan(actuators(leg, q, g)).any(axis=1)
    J = reference_jacobian(leg, q, g)
    torque, speed_cap = capacities(J, rating, speed)
    return reached, J, torque, speed_cap


@pytest.fixture(scope="module")
def poses_target(tmp_path_factory):
    """Poses in degrees, one of them out of the right leg's reach with BC_r = 30 mm (but in the
    left's), ratings and requirements that some poses meet and some do not."""
    folder = tmp_path_factory.mktemp("target")
    return targets.load(write_target(folder, """
[range]
unit = "deg"
poses = [[0, 0], [-40, 12], [20, -15], [25.8, 19.5]]
[rating]
torque = 45
speed = 1.5
[required]
torque_pitch = 20
torque_roll = 12
speed_roll = 60
torque_combined = [[25, 6], [-10, -8]]
singular_margin = 0.2
"""))


def test_verdict_over_poses_is_the_references(poses_target):
    t = poses_target
    q = np.array(t.poses)
    g = {"BC_l": 36.0}
    v = targets.verdict(ak.Geometry(g), t, *GRID, workers=1)
    reached, J, torque, speed = reference_rows("left", q, g, t.torque_rating, t.speed_rating)
    assert reached.all()
    rows = {row["target"]: row for row in v["legs"]["left"]}
    assert rows["reach"]["met"] and rows["exact estimate"]["met"]
    for key, values, axis in [("torque_pitch", torque, 0), ("torque_roll", torque, 1), ("speed_roll", speed, 1)]:
        k = int(np.argmin(values[:, axis]))
        row = rows[key]
        assert row["value"] == pytest.approx(values[k, axis], rel=1e-9), key
        assert row["pose"] == pytest.approx(list(q[k]))
        assert row["met"] == (values[k, axis] >= t.required[key])
        assert row["margin"] == pytest.approx(values[k, axis] - t.required[key], rel=1e-9, abs=1e-9)
        # the limb: whose crank is at its limit, for that pure torque or speed
        if key.startswith("torque"):
            cranks = np.linalg.solve(J[k].T, np.eye(2)[axis])
        else:
            cranks = J[k][:, axis]
        assert row["limb"] == 1 + int(np.argmax(np.abs(cranks))), key
        assert row["limit"] == ("crank torque" if key.startswith("torque") else "crank speed")
    for j, pair in enumerate(t.combined):
        cranks = np.abs(np.linalg.solve(np.swapaxes(J, 1, 2), np.broadcast_to(pair, q.shape)[..., None])[..., 0])
        share = t.torque_rating / cranks.max(axis=1)
        k = int(np.argmin(share))
        row = rows[f"torque_combined[{j}]"]
        assert row["value"] == pytest.approx(share[k], rel=1e-9)
        assert row["met"] == (share[k] >= 1) and row["limb"] == 1 + int(np.argmax(cranks[k]))
    # the whole: met only where every row with a requirement is
    assert v["met"] == all(r["met"] is not False for leg in ak.LEGS for r in v["legs"][leg])


def test_a_pose_out_of_reach_fails_every_target_and_is_named(poses_target):
    t = poses_target
    q = np.array(t.poses)
    g = {"BC_r": 30.0}
    reached = ~np.isnan(actuators("right", q, g)).any(axis=1)
    assert not reached.all() and reached[0]  # the fixture's premise, by the reference
    v = targets.verdict(ak.Geometry(g), t, *GRID, workers=1)
    assert v["met"] is False
    lost = [list(p) for p in q[~reached]]
    for row in v["legs"]["right"]:
        if row["target"] == "exact estimate":
            continue
        assert row["met"] is (None if row["required"] is None else False), row  # None: nothing asked
        assert row["pose"] in [pytest.approx(p) for p in lost], row
        assert row["limit"] == "reach" and row["limb"] in (1, 2)
    # never skipped: no value is stated over the poses that remain
    assert all(row["value"] is None for row in v["legs"]["right"] if row["target"] not in ("reach", "exact estimate"))


# A box the default geometry reaches whole and BC = 30 mm does not (the workspace's top, pitch 0.5 to
# 0.6 rad, loses its corners even with the default lengths: see the next test)
LOWER = ((-1.2, 0.5), (-0.35, 0.35))


def box_poses(box, n_pitch=121, n_roll=49):
    p, r = np.linspace(*box[0], n_pitch), np.linspace(*box[1], n_roll)
    return np.stack([a.ravel() for a in np.meshgrid(p, r, indexing="ij")], axis=1)


@pytest.mark.parametrize("bc, met", [(35.0, True), (30.0, False)])
def test_bc_30_fails_on_reach_where_the_default_geometry_reaches_all(bc, met):
    g = {"BC_l": bc, "BC_r": bc}
    unreached = np.isnan(actuators("left", box_poses(LOWER), g)).any(axis=1)
    assert unreached.any() != met  # by the reference's loop closure
    v = targets.verdict(ak.Geometry(g), targets.Target(box=LOWER), *GRID, workers=2)
    assert v["met"] is met
    for leg in ak.LEGS:
        row = v["legs"][leg][0]
        assert row["target"] == "reach" and row["met"] is met
        if not met:
            assert row["limit"] == "reach" and row["value"] < 1 and row["limb"] in (1, 2)
            assert np.isnan(actuators(leg, np.array([row["pose"]]), g)).any()


def test_the_default_target_is_todays_workspace_whose_top_corners_the_default_geometry_misses():
    """The verdict does not round the workspace's corners away: pitch 0.6 with roll +-0.35 is out of
    reach of the default lengths by the reference, so the default target is not met on reach."""
    unreached = np.isnan(actuators("left", box_poses(WORKSPACE), {})).any(axis=1)
    assert unreached.any() and not np.isnan(actuators("left", box_poses(LOWER), {})).any()
    v = targets.verdict(ak.Geometry(), targets.Target(), *GRID, workers=2)
    row = v["legs"]["left"][0]
    assert v["met"] is False and row["met"] is False and 0.99 < row["value"] < 1
    assert row["pose"][0] > 0.5 and abs(row["pose"][1]) > 0.3


# ---- Threshold areas ----

def disk_field(n_pitch, n_roll, centres, radius):
    """A field whose value is the distance to the nearest of the centres: below radius, disks of
    known area inside the workspace box."""
    p, r = np.linspace(*WORKSPACE[0], n_pitch), np.linspace(*WORKSPACE[1], n_roll)
    P, R = np.meshgrid(p, r, indexing="ij")
    d = np.min([np.hypot(P - cp, R - cr) for cp, cr in centres], axis=0)
    return {"pitch": p, "roll": r, "left.x": d}


def test_threshold_areas_are_measured_and_converge_within_their_error():
    centres, radius = [(-0.6, -0.2), (0.1, 0.15)], 0.12
    exact = math.pi * radius ** 2
    errors = []
    for n in (37, 73, 145, 289):
        region = summary.region(disk_field(n, n // 2, centres, radius), "left", "x", "below", radius)
        assert len(region["regions"]) == 2  # two separate patches, each with its own limits
        for x, (cp, cr) in zip(sorted(region["regions"], key=lambda x: x["pitch"][0]), sorted(centres)):
            assert abs(x["area_rad2"] - exact) <= x["area_error_rad2"] + 1e-12
            assert cp - radius - 1e-12 <= x["pitch"][0] and x["pitch"][1] <= cp + radius + 1e-12
            assert cr - radius - 1e-12 <= x["roll"][0] and x["roll"][1] <= cr + radius + 1e-12
        errors.append(abs(region["area_rad2"] - 2 * exact))
    assert errors == sorted(errors, reverse=True) and errors[-1] < 0.01 * exact


def test_an_empty_region_has_no_area_and_no_legend_entry(tmp_path):
    a = disk_field(37, 15, [(0.0, 0.0)], 0.1)
    region = summary.region(a, "left", "x", "below", 0.0)
    assert region["regions"] == [] and region["area_rad2"] == 0.0 and region["poses"] == 0
    plot = figures._Plot({**a, "view_pitch": a["pitch"], "view_roll": a["roll"]}, str(tmp_path), ("png",))
    _, ax = plot.figure()
    assert plot.contour(ax, a["left.x"], 0.0, "below", "") is None
    assert plot.contour(ax, a["left.x"], 0.1, "below", "") is not None


# ---- The linkage ----

@pytest.mark.parametrize("leg", ak.LEGS)
def test_the_drawings_points_close_every_rod(leg):
    """The drawing's cranks and foot points are the mechanism's: each rod has its length at poses
    the command path solves, and the pivots are where the lengths put them."""
    g = ak.Geometry({"BC": 33.0, "C1P1_l": 292.0, "AB_r": 31.0})
    suffix = "_l" if leg == "left" else "_r"
    for q in [(0.0, 0.0), (-0.6, 0.2), (0.3, -0.2)]:
        at = points(leg, g, q)
        assert at is not None, q
        for limb in (1, 2):
            rod = np.linalg.norm(at[limb]["crank"] - at[limb]["foot"])
            assert rod == pytest.approx(getattr(g, f"C{limb}P{limb}{suffix}"), rel=1e-12)
            assert np.linalg.norm(at[limb]["crank"] - at[limb]["pivot"]) == pytest.approx(getattr(g, "BC" + suffix))
            assert at[limb]["pivot"][2] == getattr(g, f"OA{limb}{suffix}")
            assert abs(at[limb]["pivot"][1]) == getattr(g, "AB" + suffix)
    assert points(leg, g, (1.5, 0.0)) is None


def test_draw_linkage_names_the_lengths_and_the_poses(tmp_path):
    fig = draw_linkage({"BC": 30.0}, "right", [("far", (0.58, 0.34)), ("near", (0.1, 0.0))], str(tmp_path / "l.png"))
    texts = {t.get_text() for ax in fig.axes for t in ax.texts}
    assert {"BC_r", "C1P1_r", "C2P2_r"} <= texts and any(t.startswith("OA1_r") for t in texts)
    assert any(t.startswith("AB_r") for t in texts)
    assert "not reached, not drawn: far" in fig._suptitle.get_text()
    assert (tmp_path / "l.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


# ---- Smaller faults ----

@pytest.mark.parametrize("ncol", [1, 2])
def test_legends_stay_within_their_figure(tmp_path, ncol):
    """The status figure's longest words, in one column and in two."""
    from matplotlib.patches import Patch
    a = disk_field(37, 15, [(0.0, 0.0)], 0.1)
    plot = figures._Plot({**a, "view_pitch": a["pitch"], "view_roll": a["roll"]}, str(tmp_path), ("png",))
    fig, ax = plot.figure()
    labels = sorted(grids.CLASS_WORDS.values(), key=len)[-4:] + [figures.UNREACHED_WORDS]
    plot.legend(fig, [Patch(label=label) for label in labels], ncol=ncol)
    fig.canvas.draw()
    box, inside = fig.legends[0].get_window_extent(), fig.bbox
    assert inside.x0 <= box.x0 and box.x1 <= inside.x1 and inside.y0 <= box.y0, (box, inside)


def test_sensitivity_states_no_change_as_zero_not_rounding():
    assert sensitivity._difference(29.05, 29.05 + 29.05 * 1e-13, 0.5) == 0.0
    assert sensitivity._difference(29.05, 29.06, 0.5) == pytest.approx(0.01)
    assert sensitivity._difference(None, 1.0, 0.5) is None


def test_comparison_status_says_gained_and_lost():
    a = np.array([0.0, 1.0, 0.0, -1.0, 2.0, 7.0])
    b = np.array([0.0, 0.0, 1.0, 0.0, 2.0, 8.0])
    words = [figures.CHANGES[int(k)][0] for k in figures.status_change(a, b)]
    assert words == ["same", "gained", "lost", "other status", "same", "other status"]


def test_a_number_on_the_page_never_breaks():
    table = page_module._table(["left"], [("x", [("k", "+9.698e-12")]), ("y", [("j", "two words")])])
    assert '<td data-key="k" class="n">+9.698e-12</td>' in table and '<td data-key="j">two words</td>' in table
    assert "td.n{white-space:nowrap}" in page_module.STYLE


def test_comparison_keeps_each_legs_rows_together():
    s = {"geometry": ak.Geometry().lengths, "geometry_changed": {}, "version": None, "commit": None, "date": "now",
         "grid": {"pitch": 9, "roll": 4}}
    legs = {leg: {key: 1.0 if "{:d}" not in fmt else 1 for key, _, fmt in page_module.ROWS} for leg in ak.LEGS}
    s["legs"] = legs
    html = page_module.compare_page({"names": ["a", "b"], "a": s, "b": s,
                                     "difference": {leg: {} for leg in ak.LEGS}})
    order = [html.index(f'data-key="a.{leg}.{key}"') for leg in ak.LEGS for key, _, _ in page_module.ROWS]
    assert order == sorted(order)


COMPARE_ALONE = ["--torque", "--speed", "--condition", "--step", "--csv", "--target", "--sensitivity"]


@pytest.mark.parametrize("option", COMPARE_ALONE)
def test_compare_refuses_what_it_would_ignore(tmp_path, capsys, option):
    value = {"--csv": [], "--sensitivity": [], "--target": [str(tmp_path / "t.toml")]}.get(option, ["3"])
    with pytest.raises(SystemExit) as end:
        cli.main(["--out", str(tmp_path / "out"), "--compare", "default", "default", option] + value)
    err = capsys.readouterr().err
    assert end.value.code == 2 and err.count("\n") == 1 and f"{option} does not apply to a comparison" in err, err


@pytest.mark.parametrize("resolution, says", [("2", "at least 9"), ("1000000000", "at most 2001")])
def test_resolution_out_of_bounds_is_one_line(tmp_path, capsys, resolution, says):
    with pytest.raises(SystemExit) as end:
        cli.main(["--out", str(tmp_path / "out"), "--resolution", resolution])
    err = capsys.readouterr().err
    assert end.value.code == 2 and err.count("\n") == 1 and f"--resolution must be {says}" in err, err


def test_report_opens_with_the_verdict_and_draws_the_linkage(tmp_path):
    """A report against a target: the page's first heading is the verdict, the summary holds it, and
    the linkage figures are written and shown."""
    path = write_target(tmp_path, "[required]\ntorque_roll = 30\n")
    out = tmp_path / "report"
    assert cli.main(["--out", str(out), "--resolution", "25", "--set", "BC=30", "--target", path,
                     "--workers", "2"]) == 0
    s = json.loads((out / "summary.json").read_text())
    assert s["verdict"]["met"] is False and s["verdict"]["target"]["required"] == {"torque_roll": 30.0}
    html = (out / "index.html").read_text()
    assert html.index("<h2>") == html.index("<h2>Verdict") and "NOT met" in html
    for leg in ak.LEGS:
        assert f'src="linkage_{leg}.png"' in html and (out / f"linkage_{leg}.png").exists()
        assert s["verdict"]["legs"][leg][0]["limit"] == "reach"
    written = json.loads((out / MARKER).read_text())["files"]
    assert "linkage_left.png" in written and "summary.json" in written


def test_the_example_target_holds_for_the_default_geometry_and_not_for_bc_30():
    """examples/ankle_target.toml, the target docs/ankle_report.md shows with both verdicts."""
    path = pathlib.Path(__file__).resolve().parents[2] / "examples" / "ankle_target.toml"
    t = targets.load(str(path))
    assert t.unit == "deg" and np.ravel(t.box) == pytest.approx([-1.2, 0.5, -0.35, 0.35], abs=1e-6)
    default = targets.verdict(ak.Geometry(), t, *GRID, workers=2)
    assert default["met"] is True
    short = targets.verdict(ak.Geometry({"BC": 30}), t, *GRID, workers=2)
    assert short["met"] is False
    for leg in ak.LEGS:
        reach = short["legs"][leg][0]
        assert (reach["target"], reach["met"], reach["limit"]) == ("reach", False, "reach")
