"""ankle_kinematics.calibration on synthetic robots whose lengths and offsets the test chooses: what it
recovers, what it says it cannot, the samples it refuses, the poses it picks and its command line."""

import math
import warnings
from pathlib import Path

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics import calibration as cal
from ankle_kinematics.calibration import fit as fitting
from ankle_kinematics.sensitivity import OFFSETS, crank_sensitivity
from ankle_kinematics.geometry import LENGTHS, SUFFIX

LEG = "left"
DATA = Path(__file__).parent / "data"


@pytest.fixture(scope="module")
def poses():
    candidates = cal.candidate_poses(LEG, step=0.1)
    return candidates[cal.select_poses(LEG, candidates, 30)]


def robot(rng, leg=LEG):
    names = [n + SUFFIX[leg] for n in LENGTHS]
    return ak.Geometry({n: ak.Geometry().lengths[n] + rng.uniform(-1, 1) for n in names}), rng.uniform(-5e-3, 5e-3, 2)


def samples(poses, geometry, offsets, rng=None, pose_noise=0.0, encoder_noise=0.0, leg=LEG):
    readings, status = ak.actuator_positions(leg, poses, geometry)
    assert np.all(status == ak.Status.OK)
    readings = readings + offsets
    if rng is not None:
        readings = readings + rng.normal(0, encoder_noise, readings.shape)
        poses = poses + rng.normal(0, pose_noise, poses.shape)
    return readings, poses


def quiet(*args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", cal.CalibrationWarning)
        return cal.calibrate(*args, **kwargs)


def change(fit, geometry, offsets):
    """The robot's change from the fit's nominal, in the fit's units (mm, mrad)."""
    return np.array([offsets[OFFSETS.index(n)] / cal.MRAD if n in OFFSETS
                     else geometry.lengths[n] - v for n, v in zip(fit.names, fit.nominal)])


def test_noise_free_samples_give_back_every_parameter_the_samples_determine(poses):
    truth = ak.Geometry({"BC_l": 35.7, "AB_l": 29.4})
    offsets = np.array([3e-3, -2e-3])
    fit = quiet(LEG, *samples(poses, truth, offsets), fit=["BC", "AB", "offset1", "offset2"],
                pose_noise=1e-6, encoder_noise=1e-7)
    assert fit.held == [] and not fit.excluded
    np.testing.assert_allclose(fit.values, [35.7, 29.4, 3e-3, -2e-3], atol=1e-6)
    assert fit.geometry.BC_l == fit.values[0] and fit.geometry.BC_r == ak.Geometry().BC_r
    np.testing.assert_allclose(fit.offsets, offsets, atol=1e-9)
    assert np.nanmax(np.abs(fit.residuals)) < 1e-8


def test_the_standard_errors_are_those_of_the_robot_not_of_the_drawing(poses):
    """The pose noise reaches a reading through the built robot's Jacobian: the standard errors are
    those the noise model gives at its lengths, built here from the Jacobians, not at the drawing's
    (a crank 1 mm shorter turns several per cent faster at the edge poses the selection favours)."""
    truth = ak.Geometry({"BC_l": ak.Geometry().BC_l - 1.0, "AB_l": ak.Geometry().AB_l + 1.0})
    fit = quiet(LEG, *samples(poses, truth, np.array([3e-3, -2e-3])), fit=["BC", "AB", "offset1", "offset2"])

    def std_errors(geometry):
        D, _ = crank_sensitivity(LEG, poses, geometry, names=fit.names)
        J, _, _ = ak.jacobian(LEG, poses, geometry)
        information = sum(d.T @ np.linalg.inv(4e-8 * np.eye(2) + 1e-6 * j @ j.T) @ d for d, j in zip(D, J))
        return np.sqrt(np.diag(np.linalg.inv(information)))

    robot, drawing = std_errors(truth), std_errors(ak.Geometry())
    assert np.max(np.abs(drawing / robot - 1)) > 0.01  # the two differ: the test tells them apart
    np.testing.assert_allclose(fit.std_errors, robot, rtol=1e-4)


def test_a_reweighted_fit_that_fails_leaves_the_first_fit_and_says_so(poses, monkeypatch):
    rng = np.random.default_rng(5)
    qP, q = samples(poses, *robot(rng), rng, 1e-3, 2e-4)
    monkeypatch.setattr(fitting, "WEIGHTINGS", 1)
    first = quiet(LEG, qP, q)
    fits = []

    def only_the_first(*args):  # as where the fit at the robot's weights takes a sample beyond the reach
        fits.append(args)
        if len(fits) > 1:
            raise cal.CalibrationError("the fit reached lengths at which sample 0 is beyond the reach")
        return real(*args)

    real = fitting._fit
    monkeypatch.setattr(fitting, "WEIGHTINGS", 4)
    monkeypatch.setattr(fitting, "_fit", only_the_first)
    with pytest.warns(cal.CalibrationWarning, match="weights of the nominal lengths kept: .*beyond the reach"):
        fit = cal.calibrate(LEG, qP, q)
    assert len(fits) == 2 and not first.excluded and not fit.excluded
    np.testing.assert_array_equal(fit.values, first.values)
    np.testing.assert_array_equal(fit.std_errors, first.std_errors)


def test_a_pair_the_readings_cannot_tell_apart_is_named_and_held(poses):
    """Pivot height and rod length of a limb moved together barely move its crank (the rod is nearly
    along the shank): the pair is held, its difference fitted exactly, and the warning says so."""
    truth = ak.Geometry({"OA1_l": 290.4, "C1P1_l": 289.9})
    with pytest.warns(cal.CalibrationWarning, match="do not excite OA1_l"):
        fit = cal.calibrate(LEG, *samples(poses, truth, np.zeros(2)), fit=["OA1", "C1P1"])
    assert fit.held == ["OA1 + C1P1"]
    assert np.all(np.isinf(fit.std_errors))
    fitted, held = sorted(fit.combinations, key=lambda c: c.held)
    assert fitted.text in ("OA1 - C1P1", "C1P1 - OA1") and held.std_error > 100 * fitted.std_error
    difference = np.dot(fitted.vector, [0.4, -0.1])  # the robot's change along it, (OA1, C1P1) mm
    assert fitted.value == pytest.approx(difference, abs=1e-6)
    assert fit.values.sum() == pytest.approx(290 + 290, abs=0.01)  # nominal, not the robot's 580.3


def test_synthetic_robots_are_recovered_within_their_standard_errors(poses):
    """A handful of the bench's robots (bench/calibration/synthetic_robots.py runs 100)."""
    rng = np.random.default_rng(7)
    workspace = cal.candidate_poses(LEG, step=0.1)
    z = []
    for _ in range(4):
        geometry, offsets = robot(rng)
        fit = quiet(LEG, *samples(poses, geometry, offsets, rng, 1e-3, 2e-4))
        truth = change(fit, geometry, offsets)
        z += [(c.value - np.dot(c.vector, truth)) / c.std_error for c in fit.combinations if not c.held]
        assert 0.5 < fit.chi2_per_dof < 2
        readings, _ = ak.actuator_positions(LEG, workspace, geometry)
        errors = []
        for model, model_offsets in ((ak.Geometry(), np.zeros(2)), (fit.geometry, fit.offsets)):
            estimate, status = ak.joint_positions(LEG, readings + offsets - model_offsets, geometry=model)
            errors.append(np.abs(estimate - workspace)[status == ak.Status.OK].max())
        assert errors[1] < 3e-3 < 10 * errors[1] < errors[0]
    z = np.abs(z)
    assert len(z) >= 20 and np.mean(z <= 3) >= 0.9 and z.max() < 5


BAD = {
    "nan": (lambda qP, q: qP.__setitem__((3, 0), np.nan), "NaN"),
    "beyond the workspace": (lambda qP, q: q.__setitem__((5, 1), 1.2), "beyond the workspace"),
    "no pose": (lambda qP, q: qP.__setitem__(7, [-1.5, 1.5]), "NO_POSE"),
    "outlier": (lambda qP, q: qP.__setitem__((9, 1), qP[9, 1] + 0.03), "residual beyond"),
}


@pytest.mark.parametrize("case", BAD)
def test_a_bad_sample_is_named_and_left_out(poses, case):
    spoil, words = BAD[case]
    rng = np.random.default_rng(3)
    geometry, offsets = robot(rng)
    qP, q = samples(poses, geometry, offsets, rng, 1e-3, 2e-4)
    row = {"nan": 3, "beyond the workspace": 5, "no pose": 7, "outlier": 9}[case]
    reference = quiet(LEG, np.delete(qP, row, 0), np.delete(q, row, 0))
    spoil(qP, q)
    with pytest.warns(cal.CalibrationWarning, match=words) as record:
        fit = cal.calibrate(LEG, qP, q)
    line = next(str(w.message) for w in record if words in str(w.message))
    assert f"rows {row}" in line and "\n" not in line
    others = [r + (r >= row) for r, _ in reference.excluded]  # what the clean samples lose anyway
    assert [r for r, _ in fit.excluded] == sorted(others + [row]) and not fit.used[row]
    assert np.all(np.isnan(fit.residuals[row]))
    np.testing.assert_allclose(fit.values, reference.values, rtol=0, atol=1e-6)


def test_a_reading_whose_pose_the_fitted_model_cannot_reach_is_left_out():
    """One of the bench's robots (within 1 mm, 38 samples at its D-optimal poses): no pose of the
    nominal model has row 1's readings, the first fit's does, but its measured pose, 1 mrad of noise
    from a reach edge, lies beyond the fitted model's reach. The fit once took the row back and ended
    in a CalibrationError; the row is now left out, named, and the rest fitted."""
    data = np.loadtxt(DATA / "calibration_reach_edge.csv", delimiter=",", skiprows=1)
    q, qP = data[:, :2], data[:, 2:]
    geometry = ak.Geometry({"BC_l": 34.4034165314854, "OA1_l": 289.3335058228112, "OA2_l": 219.04330479592616,
                            "C1P1_l": 290.85134455067504, "C2P2_l": 220.61162752238275, "AB_l": 30.070508063901627})
    offsets = np.array([-0.004792519293212667, -0.0004734856786227726])
    with pytest.warns(cal.CalibrationWarning, match="beyond the fitted model's reach: rows 1$"):
        fit = cal.calibrate(LEG, qP, q)
    assert [r for r, _ in fit.excluded] == [1] and fit.used.sum() == len(q) - 1
    truth = change(fit, geometry, offsets)
    assert all(abs(c.value - np.dot(c.vector, truth)) <= 3 * c.std_error for c in fit.combinations if not c.held)


def test_a_flipped_encoder_is_refused(poses):
    qP, q = samples(poses, ak.Geometry(), np.zeros(2))
    qP[:, 1] = -qP[:, 1]
    with pytest.raises(cal.CalibrationError, match="limb 2.*sign is flipped"):
        cal.calibrate(LEG, qP, q)


def test_the_selection_is_better_conditioned_than_chance():
    candidates = cal.candidate_poses(LEG, step=0.1)
    chosen = cal.select_poses(LEG, candidates, 12)
    assert len(set(chosen.tolist())) == 12

    def logdet(idx):  # the information of the samples at these poses, from the noise model itself
        D, _ = crank_sensitivity(LEG, candidates[idx])
        J, _, _ = ak.jacobian(LEG, candidates[idx])
        A = np.concatenate([np.linalg.cholesky(np.linalg.inv(4e-8 * np.eye(2) + 1e-6 * j @ j.T)).T @ d
                            for d, j in zip(D * np.r_[np.ones(6), 1e-3, 1e-3], J)])
        return np.linalg.slogdet(A.T @ A + np.eye(8))[1]

    rng = np.random.default_rng(0)
    assert logdet(chosen) > max(logdet(rng.choice(len(candidates), 12, replace=False)) for _ in range(20))


def test_the_command_line_fits_a_csv_and_writes_a_geometry_file(poses, tmp_path, capsys):
    rng = np.random.default_rng(11)
    geometry, offsets = robot(rng)
    qP, q = samples(poses, geometry, offsets, rng, 1e-3, 2e-4)
    path = tmp_path / "samples.csv"
    path.write_text("pitch,roll,qP1,qP2\n" + "".join(f"{a!r},{b!r},{c!r},{d!r}\n" for a, b, c, d in np.c_[q, qP].tolist()))
    out = tmp_path / "fitted.toml"
    assert cal.main([str(path), "--leg", LEG, "-o", str(out)]) == 0
    assert "chi2/dof" in capsys.readouterr().out
    assert ak.Geometry.load(out) == quiet(LEG, qP, q).geometry
    assert cal.main(["--select", "5", "--leg", LEG, "--step", "0.2"]) == 0
    assert capsys.readouterr().out.count("\n") == 6


@pytest.mark.parametrize("content,args,words", [
    (None, [], "cannot read"),
    ("pitch,roll,a,b\n0,0,0,0\n", [], "first line"),
    ("pitch,roll,qP1,qP2\n0,0,x,0\n", [], "line 2"),
    ("pitch,roll,qP1,qP2\n0,0,0,0\n", ["--fit", "C3P3"], "C3P3"),
    ("pitch,roll,qP1,qP2\n0,0,0,0\n", ["--fit", "OA1_r"], "OA1_r"),
    ("pitch,roll,qP1,qP2\n0,0,0,0\n", ["--pose-noise", "-1"], "pose_noise"),
    ("pitch,roll,qP1,qP2\n0,0,0,0\n", ["-o", "{existing}"], "--force"),
])
def test_bad_input_is_one_line_and_exit_status_2(tmp_path, capsys, content, args, words):
    path = tmp_path / "samples.csv"
    if content is not None:
        path.write_text(content)
    existing = tmp_path / "mine.toml"
    existing.write_text("# a user's file\n")
    with pytest.raises(SystemExit) as e:
        cal.main([str(path), "--leg", LEG] + [a.format(existing=existing) for a in args])
    err = capsys.readouterr().err
    assert e.value.code == 2 and words in err and err.count("\n") == 1 and "Traceback" not in err
    assert existing.read_text() == "# a user's file\n"


def test_a_sample_logged_twice_counts_once(poses):
    """Every row twice would shrink the standard errors by sqrt(2): the repeats are left out, named,
    and the fit is that of the samples once."""
    rng = np.random.default_rng(5)
    geometry, offsets = robot(rng)
    qP, q = samples(poses, geometry, offsets, rng, 1e-3, 2e-4)
    once = quiet(LEG, qP, q)
    with pytest.warns(cal.CalibrationWarning, match=f"excluded {len(q)} sample\\(s\\), a repeat of an earlier sample"):
        twice = cal.calibrate(LEG, np.r_[qP, qP], np.r_[q, q])
    assert [row for row, _ in twice.excluded] == list(range(len(q), 2 * len(q)))
    np.testing.assert_array_equal(twice.std_errors, once.std_errors)
    np.testing.assert_array_equal(twice.values, once.values)


def test_no_fitted_combination_is_known_worse_than_the_resolution(poses):
    """Samples noisier than stated inflate every standard error (chi2/dof > 1): a combination the
    inflation takes beyond the resolution is held, not fitted. Resolutions just above each
    combination's plain threshold (1 / singular value), so that some combination passes the plain
    rule and fails once inflated."""
    rng = np.random.default_rng(2)
    geometry, offsets = robot(rng)
    qP, q = samples(poses, geometry, offsets, rng, 1.5e-3, 1e-3)  # noisier than the stated 1e-3 and 2e-4
    free = quiet(LEG, qP, q, resolution=1e3)
    assert free.chi2_per_dof > 2
    caught = 0
    for value in free.singular_values[(free.singular_values > 1.0) & (free.singular_values < 50.0)]:
        resolution = 1.0 / (0.999 * value)
        fit = quiet(LEG, qP, q, resolution=resolution)
        fitted = [c for c in fit.combinations if not c.held]
        assert all(c.std_error <= resolution for c in fitted), (resolution, [(c.text, c.std_error) for c in fitted])
        caught += any(c.held and c.singular_value * resolution > 1.0 for c in fit.combinations)
    assert caught  # the case arose: a combination the plain rule fits was held


def test_the_description_s_signs_and_offsets_are_the_motors(poses, tmp_path):
    """Motors that read offset + sign * qP, one of them reversed, a nominal offset already known: the
    fit writes the offsets in that convention into the description, which converts readings back to
    the poses' actuator positions."""
    rng = np.random.default_rng(8)
    geometry, _ = robot(rng)
    nominal = ak.Description(geometry.lengths).updated({"crank1_sign": -1.0, "crank2_offset": 0.7}, leg=LEG)
    truth = nominal.updated({"crank1_offset": 0.0123, "crank2_offset": 0.7031}, leg=LEG)
    qP, status = ak.actuator_positions(LEG, poses, truth)
    readings = truth.to_motors(LEG, qP)
    fit = quiet(LEG, readings, poses, nominal, pose_noise=1e-6, encoder_noise=1e-7)
    np.testing.assert_allclose(fit.offsets, [0.0123, 0.7031], atol=1e-7)
    fit.save(tmp_path / "robot.toml")
    text = (tmp_path / "robot.toml").read_text()
    written = ak.Description.load(tmp_path / "robot.toml")
    assert written == fit.description and written.signs(LEG) == (-1.0, 1.0)
    np.testing.assert_allclose(written.from_motors(LEG, readings), qP, atol=1e-7)
    assert any(line.startswith("crank1_offset = ") and "# ± " in line and "rad, 1 standard error" in line
               for line in text.splitlines())
    assert any(line.startswith("OA1 = ") and "mm, 1 standard error" in line for line in text.splitlines())
    # a sign the description has wrong is named
    with pytest.raises(cal.CalibrationError, match="limb 1.*flipped against the description's crank1_sign"):
        quiet(LEG, readings, poses, nominal.updated({"crank1_sign": 1.0}, leg=LEG))


def test_too_few_samples_say_why_each_was_left_out(tmp_path, capsys):
    """A CSV in degrees leaves no sample in the workspace: the one line says so, and why."""
    path = tmp_path / "degrees.csv"
    path.write_text("pitch,roll,qP1,qP2\n" + "".join(f"{10.0 * k},{5.0},{3.0 * k},{4.0}\n" for k in range(12)))
    with pytest.raises(SystemExit) as e:
        cal.main([str(path), "--leg", LEG])
    err = capsys.readouterr().err
    assert e.value.code == 2 and err.count("\n") == 1 and "Traceback" not in err
    assert "0 usable samples" in err and "excluded 12 sample(s), pose beyond the workspace: rows 0, 1" in err
    assert "(4 more)" in err and "degrees" in err


def test_the_command_line_runs_clean_with_warnings_as_errors(tmp_path):
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-W", "error", "-m", "ankle_kinematics.calibration", "--select", "3",
                           "--leg", LEG, "--step", "0.3"], capture_output=True, text=True)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert done.stdout.splitlines()[0] == "pitch,roll" and len(done.stdout.splitlines()) == 4
