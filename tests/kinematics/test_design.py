"""The design search: the same front bit for bit on one and two local workers and on a Dask
LocalCluster of two worker processes; a design that fails the target never ranked, on the coarse
grid nor on the full one; the tolerance figures against a first-order model of their own; the
output folder's files read back by the report, and its --out rules."""

import itertools
import json
import math
import os
import pathlib
import select
import socket
import subprocess
import sys
import time

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics.design import Engine, Settings, Space, choose, cli, evaluate, search
from ankle_kinematics.design.evaluate import violation
from ankle_kinematics.analysis.tolerance import built, monte_carlo, poses, robustness
from ankle_kinematics.design import engine as design_engine, output
from ankle_kinematics.analysis import folder, targets

import closed_chain

pytest.importorskip("pymoo")

EXAMPLE_TARGET = pathlib.Path(__file__).resolve().parents[2] / "examples" / "ankle_target.toml"
SMALL = dict(population=6, generations=2, seed=3, full_grid=(13, 6))


@pytest.fixture(scope="module")
def target():
    return targets.load(str(EXAMPLE_TARGET))


@pytest.fixture(scope="module")
def small(target):
    """Two left-leg lengths that trade the least roll torque against the tolerance, bounds wide enough
    that some designs fail the example target's 25 N m of roll torque."""
    space = Space(("C1P1_l", "OA1_l"), (280.0, 280.0), (300.0, 300.0))
    settings = Settings(target=targets.Target(box=target.box, required={"torque_roll": 25.0}), grid=(9, 4))
    return space, settings


def _front(result):
    return [(r.lengths, r.objectives) for r in result.front]


@pytest.fixture(scope="module")
def local_runs(small):
    space, settings = small
    return [search(space, settings, engine=Engine(workers=n), **SMALL) for n in (1, 2)]


def test_the_front_is_the_same_on_one_and_two_workers_and_on_a_local_cluster(small, local_runs):
    distributed = pytest.importorskip("distributed")
    space, settings = small
    one, two = local_runs
    assert one.front and _front(one) == _front(two)
    assert (one.evaluations, one.feasible, len(one.dropped)) == (two.evaluations, two.feasible, len(two.dropped))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Engine(scheduler=cluster.scheduler_address) as engine:
            assert "2 workers" in engine.describe()
            on_cluster = search(space, settings, engine=engine, **SMALL)
    assert _front(on_cluster) == _front(one)


def test_a_design_that_fails_the_target_is_never_ranked(small, local_runs):
    space, settings = small
    result = local_runs[0]
    assert result.feasible < result.evaluations  # the bounds hold failing designs, or this shows nothing
    assert len(result.front) + len(result.dropped) == len(result.searched)  # each checked on the full grid
    for r in result.searched + result.front:
        assert r.feasible and r.verdict["met"]
        assert all(row["met"] is not False for row in r.verdict["legs"]["left"])
        roll = next(row for row in r.verdict["legs"]["left"] if row["target"] == "torque_roll")
        assert roll["value"] >= 25.0 and r.objectives[0] == roll["value"]
    # the front is mutually non-dominated
    F = np.array([r.objectives for r in result.front])
    for k in range(len(F)):
        assert not np.any(np.all(F >= F[k], axis=1) & np.any(F > F[k], axis=1))
    # a target nothing meets: an empty front, not pymoo's least infeasible design
    impossible = Settings(target=targets.Target(box=settings.target.box, required={"torque_roll": 500.0}), grid=(9, 4))
    nothing = search(space, impossible, population=4, generations=1, engine=Engine(workers=1), full_grid=(13, 6))
    assert nothing.front == [] and nothing.feasible == 0 and choose(nothing) is None


@pytest.mark.parametrize("rows, met, expected", [
    ([{"met": True, "required": 25.0, "value": 30.0}], True, 0.0),
    ([{"met": None, "required": None, "value": 1.0}], True, 0.0),
    ([{"met": False, "required": 25.0, "value": 20.0}], False, 1.2),
    ([{"met": False, "required": 25.0, "value": None}, {"met": False, "required": 1.0, "value": 1.0}], False, 2.0),
    ([{"met": False, "required": 0.2, "value": -0.2}], False, 2.0),  # a shortfall counts at most 1
])
def test_the_violation_is_zero_exactly_when_every_target_is_met(rows, met, expected):
    assert violation({"met": met, "legs": {"left": rows}}) == pytest.approx(expected)


@pytest.mark.parametrize("names, both, legs, right", [
    (("C1P1_l", "BC_l"), False, ("left",), 290.0),
    (("C1P1_r",), False, ("right",), 291.5),
    (("C1P1_l", "AB_r"), False, ("left", "right"), 290.0),
    (("C1P1", "BC"), False, ("left",), 291.0),  # both legs alike from a mirrored start: the left is the right mirrored
    (("C1P1_l", "BC_l"), True, ("left",), 291.0),  # by default a leg's length is the other's too
    (("C1P1_l", "AB_r"), True, ("left",), 291.0),
    (("C1P1_l", "C1P1_r"), True, ("left", "right"), 291.5),  # each its own where both are named
])
def test_the_legs_judged_are_those_whose_lengths_vary(names, both, legs, right):
    space = Space.around(names, 1.0, both=both)
    assert space.legs() == legs
    built_one = space.geometry([291.0 if n.startswith("C1P1") and not n.endswith("_r") else
                                291.5 if n.startswith("C1P1") else 30.0 for n in names])
    assert built_one.C1P1_r == right and built_one.C1P1_l == (291.0 if "C1P1" in names or "C1P1_l" in names else 290.0)
    assert Space.around(("C1P1",), 1.0, ak.Geometry({"BC_r": 37.0})).legs() == ("left", "right")


def test_the_tolerance_error_is_first_order_in_the_tolerance_and_zero_without_it(target):
    g = ak.Geometry()
    q = poses(target, (9, 4))
    small_t, double_t = (monte_carlo(g, "left", q, target, t)[0] for t in (0.02, 0.04))
    assert 0 < small_t < 0.05
    assert double_t / small_t == pytest.approx(2.0, rel=0.02)  # linear in the offsets at these sizes
    # the error is the model's estimate of a built robot's cranks against the pose that made them
    robot = built(g, "left", np.full(6, 0.04))
    qP, _ = ak.actuator_positions("left", q, robot)
    est, status = ak.joint_positions("left", qP, geometry=g)
    assert (status == ak.Status.OK).all() and np.max(np.abs(est - q)) <= double_t
    figures = robustness(g, target, ("left",), 0.04, (9, 4))
    assert figures["monte_carlo_rad"] == double_t and set(figures["loss"]) >= {"torque_roll"}
    assert figures["method"] == "linearised"  # through ankle_kinematics.sensitivity
    # the linear worst case over the box bounds the sample's corners, to second order, and is reached
    # at one of the 64 corners, so the sample of 16 comes near it
    assert 0.7 * figures["linearised_rad"] <= double_t <= figures["linearised_rad"] * 1.01
    # a target whose poses the leg reaches none of bounds nothing: infinite figures, never zero ones
    nowhere = robustness(g, targets.Target(box=((-3.0, -2.9), (-1.5, -1.4))), ("left",), 0.04, (5, 3))
    assert nowhere["poses"] == 0 and nowhere["worst_error_rad"] == nowhere["monte_carlo_rad"] == math.inf
    assert all(v == math.inf for v in nowhere["loss"].values())


def _run(tmp_path, out, *more):
    target = tmp_path / "target.toml"
    target.write_text('[range]\npitch = [-1.2, 0.5]\n[required]\ntorque_roll = 25.0\n')
    return cli.main(["--out", str(out), "--vary", "C1P1_l=285:295,OA1_l", "--within", "5", "--target", str(target),
                     "--objectives", "torque_roll", "--population", "4", "--generations", "1", "--grid", "9",
                     "--resolution", "13", "--workers", "1", *more])


def test_the_output_folder_holds_the_front_its_geometries_and_the_comparison(tmp_path, capsys):
    out = tmp_path / "design"
    assert _run(tmp_path, out) == 0
    summary = json.loads((out / "summary.json").read_text())
    lines = (out / "front.csv").read_text().splitlines()
    assert lines[0] == "design,C1P1_l,OA1_l,torque_roll,violation,built_worst_error_mrad"
    assert len(lines) == 2 + summary["front"] and summary["front"] > 0
    for k, design in enumerate(summary["designs"]):
        geometry = ak.Geometry.load(out / "designs" / f"design_{k:03d}.toml")
        assert {n: geometry.lengths[n] for n in ("C1P1_l", "OA1_l")} == design["lengths"]
        assert geometry.C1P1_r == geometry.C1P1_l and geometry.OA1_r == geometry.OA1_l  # both legs, mirrored
    assert ak.Geometry.load(out / "chosen.toml").lengths["C1P1_l"] == summary["chosen"]["lengths"]["C1P1_l"]
    comparison = json.loads((out / "comparison" / "summary.json").read_text())
    assert comparison["names"] == ["start", "chosen"]
    assert comparison["b"]["geometry"]["C1P1_l"] == summary["chosen"]["lengths"]["C1P1_l"]
    assert (out / "front.png").stat().st_size > 0
    # the lengths on a bound, from the bounds and lengths the summary states, and the line saying so
    printed = capsys.readouterr().out
    near = {}
    for design in summary["designs"]:
        sides = {n: "lower" if v <= lo + 0.05 * (hi - lo) else "upper"
                 for n, v in design["lengths"].items() for lo, hi in [summary["varied"][n]]
                 if not lo + 0.05 * (hi - lo) < v < hi - 0.05 * (hi - lo)}
        assert design["on_bounds"] == sides
        for n, side in sides.items():
            near[f"{n} {side}"] = near.get(f"{n} {side}", 0) + 1
    assert all(f"{k} {v}" in printed for k, v in near.items()) and ("on a bound" in printed) == bool(near)
    # its own folder may be replaced; a file of the user's put into it, at any depth, is never lost
    folder.check_out(str(out), (), output.TOOL)
    mine = out / "designs" / "notes.txt"
    mine.write_text("keep")
    with pytest.raises(SystemExit) as stop:
        _run(tmp_path, out)
    assert stop.value.code == 2 and mine.read_text() == "keep"
    assert "designs/notes.txt" in capsys.readouterr().err


@pytest.mark.parametrize("args, named", [
    (["--vary", "C1P1_x"], "--vary"),
    (["--vary", "C1P1_l=295:285"], "--vary"),
    (["--vary", "C1P1_l", "--objectives", "torque_yaw"], "--objectives"),
    (["--vary", "C1P1_l", "--objectives", "torque_combined"], "--objectives"),  # the default target has no pairs
    (["--vary", "C1P1_l", "--population", "2"], "--population"),
    (["--vary", "C1P1_l", "--choose", "area"], "--choose"),
    (["--vary", "C1P1_l", "--scheduler", "tcp://127.0.0.1:9", "--workers", "2"], "--workers"),
    (["--vary", "BC,BC_l"], "BC and BC_l both set BC_l"),  # two values for one length
    (["--vary", "OA1_r,OA1"], "OA1_r and OA1 both set OA1_r"),
] + [(["--vary", "C1P1_l", "--scheduler", address], "--scheduler")  # refused by its form, before any connection
     for address in ("garbage", "http://127.0.0.1:8786", "tcp://127.0.0.1:abc", "", "tcp://127.0.0.1:70000",
                     "tcp://:8786")])
def test_bad_input_ends_with_one_line_naming_it(tmp_path, capsys, args, named):
    with pytest.raises(SystemExit) as stop:
        cli.main(["--out", str(tmp_path / "out"), *args])
    err = capsys.readouterr().err
    assert stop.value.code == 2 and err.count("\n") == 1 and named in err
    assert not (tmp_path / "out").exists()


def test_a_folder_the_tool_did_not_write_is_refused_before_the_search(tmp_path, capsys):
    out = tmp_path / "mine"
    out.mkdir()
    (out / "lengths.toml").write_text("C1P1_l = 291\n")
    with pytest.raises(SystemExit) as stop:
        cli.main(["--out", str(out), "--vary", "C1P1_l", "--generations", "1000"])
    assert stop.value.code == 2 and "did not write" in capsys.readouterr().err
    assert sorted(p.name for p in out.iterdir()) == ["lengths.toml"]


@pytest.mark.parametrize("files, says", [
    ({"target.toml": "[range]\npitch = [-2.5, 0.5]\n"}, "--target: its pitch goes from -2.5"),
    ({"target.toml": "[range]\nposes = [[0.0, 0.0], [0.2, 1.4]]\n"}, "--target: its roll goes from 0 to 1.4"),
    ({"start.toml": "C1P1_l = 60\n"}, "--geometry: the start's left leg does not assemble"),
])
def test_a_search_no_design_can_win_is_refused_before_it_runs(tmp_path, capsys, files, says):
    """A target beyond the joint range, or a start that does not assemble, named as such: not run and
    then blamed on robustness."""
    args = ["--out", str(tmp_path / "out"), "--vary", "C1P1_l", "--workers", "1"]
    for name, text in files.items():
        (tmp_path / name).write_text(text)
        args += ["--target" if name == "target.toml" else "--geometry", str(tmp_path / name)]
    with pytest.raises(SystemExit) as stop:
        cli.main(args)
    err = capsys.readouterr().err
    assert stop.value.code == 2 and err.count("\n") == 1 and says in err, err
    assert not (tmp_path / "out").exists()


def test_a_scheduler_that_does_not_answer_is_refused_within_the_stated_time(tmp_path, capsys):
    with pytest.raises(SystemExit) as stop:
        cli.main(["--out", str(tmp_path / "out"), "--vary", "C1P1_l", "--scheduler", "tcp://127.0.0.1:9"])
    err = capsys.readouterr().err
    assert stop.value.code == 2 and err.count("\n") == 1
    assert "cannot connect" in err and f"has {design_engine.CONNECT_TIMEOUT:g} s to answer" in err
    assert not (tmp_path / "out").exists()


def _wait_for(stream, text, seconds=60.0):
    """Reads stream (unbuffered) until text shows; fails after seconds without it."""
    seen, end = "", time.monotonic() + seconds
    while text not in seen:
        assert time.monotonic() < end, f"no {text!r} within {seconds:g} s: {seen[-500:]}"
        if select.select([stream], [], [], 1.0)[0]:
            chunk = os.read(stream.fileno(), 65536).decode(errors="replace")
            assert chunk, f"ended before {text!r}: {seen[-500:]}"
            seen += chunk


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_scheduler_killed_during_the_search_ends_it_with_one_line(tmp_path):
    """The search on a scheduler with no worker waits on its first generation; the scheduler killed
    then, the command ends with one line, exit status 2, no traceback and no output folder."""
    pytest.importorskip("distributed")
    address = f"tcp://127.0.0.1:{_free_port()}"
    scheduler = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                  "--port", address.rsplit(":", 1)[1], "--no-dashboard"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    search_run = None
    try:
        _wait_for(scheduler.stderr, "Scheduler at")
        search_run = subprocess.Popen([sys.executable, "-m", "ankle_kinematics.design", "--out", str(tmp_path / "out"),
                                       "--vary", "C1P1_l", "--population", "4", "--generations", "1",
                                       "--scheduler", address], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True)
        _wait_for(scheduler.stderr, "Receive client connection")
        time.sleep(3)  # the client's handshake done, the search waits on its first generation
        scheduler.kill()
        scheduler.wait()
        _, err = search_run.communicate(timeout=120)
    finally:
        for process in (scheduler, search_run):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
    assert search_run.returncode == 2, err
    assert err.count("\n") == 1 and "the scheduler was lost during the search" in err and "Traceback" not in err
    assert not (tmp_path / "out").exists() and os.listdir(tmp_path) == []


HOLD_TOLERANCE = 0.1


def test_a_front_design_whose_built_robot_fails_the_target_is_not_on_the_front():
    """A reach target on the workspace, lengths whose bounds hold designs that reach it as modelled
    and lose a pose when built within the tolerance: the search finds such designs and ranks none,
    and every robot built at a corner of each front design's tolerance box reaches every pose of a
    grid four times finer than the search's, in the independent closed-chain model."""
    # a design at the edge of the workspace's reach: with every length 0.1 mm short it loses (-1.2, -0.35)
    edge = ak.Geometry({"BC_l": 33.54, "OA1_l": 289.13, "OA2_l": 224.79, "C1P1_l": 285.40, "C2P2_l": 221.13,
                        "AB_l": 25.10})
    space = Space(("C1P1_l", "C2P2_l"), (285.4, 221.0), (286.8, 222.2), edge, both=False)
    settings = Settings(target=targets.Target(), grid=(9, 4), objectives=("torque_roll", "robustness"),
                        tolerance=HOLD_TOLERANCE)
    result = search(space, settings, population=8, generations=2, seed=3, engine=Engine(workers=1),
                    full_grid=(13, 6))
    assert result.failed_as_built > 0 and result.front  # the constraint bites, and leaves a front
    (p0, p1), (r0, r1) = settings.target.box
    q = np.stack(np.meshgrid(np.linspace(p0, p1, 33), np.linspace(r0, r1, 13), indexing="ij"), -1).reshape(-1, 2)
    for design in result.front:
        lengths = space.geometry(design.lengths).lengths
        assert design.tolerance["met"] and design.tolerance["robots"] == 64 + 8
        for signs in itertools.product((-1.0, 1.0), repeat=6):
            robot = {n: lengths[n + "_l"] + HOLD_TOLERANCE * s for n, s in zip(closed_chain.DEFAULT, signs)}
            assert np.isfinite(closed_chain.Ankle("left", robot).cranks(q)).all(), (design.lengths, signs)
    # and the robustness ranked is the exact worst error over those robots, never the linear one
    best = result.front[0]
    assert -best.objectives[1] == pytest.approx(1e3 * best.tolerance["worst_error_rad"])


def test_the_front_rounded_to_a_manufacturing_step_is_judged_again(small, local_runs):
    """Every length of the rounded front a multiple of the step; each rounded design meets the target
    as modelled and as built, none dominates another, and the counts account for every design."""
    space, settings = small
    rounded = search(space, settings, engine=Engine(workers=1), round_to=0.5, **SMALL)
    r = rounded.rounding
    assert r["step_mm"] == 0.5 and r["designs"] == len(local_runs[0].front) and r["distinct"] <= r["designs"]
    assert len(rounded.front) + r["failed"] + r["dominated"] == r["distinct"]
    assert rounded.front
    for design in rounded.front:
        assert all(abs(v / 0.5 - round(v / 0.5)) < 1e-9 for v in design.lengths)
        assert design.feasible and design.verdict["met"] and design.tolerance["met"]
    F = np.array([d.objectives for d in rounded.front])
    for k in range(len(F)):
        assert not np.any(np.all(F >= F[k], axis=1) & np.any(F > F[k], axis=1))
