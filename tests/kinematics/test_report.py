"""The workspace report: every number index.html states is checked against the arrays it comes
from (written beside the page), and those arrays against the module, on a small grid."""

import html.parser
import io
import os
import subprocess
import sys

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics import report


class Numbers(html.parser.HTMLParser):
    """Text of every element with a data-key attribute, and every image source."""

    def __init__(self):
        super().__init__()
        self.values, self.images, self._key = {}, [], None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "data-key" in attrs:
            self._key = attrs["data-key"]
        if tag == "img":
            self.images.append(attrs["src"])

    def handle_data(self, data):
        if self._key is not None:
            self.values[self._key] = data
            self._key = None


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    out = str(tmp_path_factory.mktemp("report"))
    report.write(out, n_pitch=91, n_roll=37)
    parser = Numbers()
    with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
        parser.feed(f.read())
    arrays = dict(np.load(os.path.join(out, "arrays.npz")))
    return out, parser, arrays


def stated(parser, key):
    return float(parser.values[key])


def test_the_page_states_what_the_arrays_hold(page):
    _, parser, a = page
    for leg in ak.LEGS:
        s = lambda k: stated(parser, f"{leg}.{k}")
        err = a[f"{leg}.network_error_mrad"]
        reached = a[f"{leg}.reached"] == 1
        assert s("poses") == reached.size and s("reached") == reached.sum()
        assert np.isclose(s("network_worst_mrad"), np.nanmax(err), rtol=1e-3)
        i, j = np.unravel_index(np.nanargmax(err), err.shape)
        assert np.isclose(s("network_worst_pitch"), a["pitch"][i], atol=1e-4)
        assert np.isclose(s("network_worst_roll"), a["roll"][j], atol=1e-4)
        assert np.isclose(s("network_median_mrad"), np.nanmedian(err), rtol=1e-3)
        assert s("network_refused") == np.nansum(a[f"{leg}.network_refused"])
        assert s("recovered") == np.nansum(a[f"{leg}.recovered"])
        assert s("exact_closed") == np.nansum(a[f"{leg}.exact_closed"]) == reached.sum()
        assert np.isclose(s("exact_worst_rad"), np.nanmax(a[f"{leg}.exact_error_rad"]), rtol=1e-2)
        assert s("exact_worst_rad") < 1e-12
        for key, name, f in [("condition_median", "condition", np.nanmedian), ("condition_max", "condition", np.nanmax),
                             ("torque_pitch_min", "torque_pitch", np.nanmin),
                             ("torque_pitch_median", "torque_pitch", np.nanmedian),
                             ("torque_roll_min", "torque_roll", np.nanmin),
                             ("torque_roll_median", "torque_roll", np.nanmedian)]:
            assert np.isclose(s(key), f(a[f"{leg}.{name}"]), rtol=1e-3), key
    assert len(parser.values) == 2 * len(report.ROWS)


def test_the_arrays_are_the_modules(page):
    _, _, a = page
    q = report._rows(a["pitch"], a["roll"])
    shape = a["left.reached"].shape
    for leg in ak.LEGS:
        qP, status = ak.actuator_positions(leg, q)
        np.testing.assert_array_equal(a[f"{leg}.reached"].ravel(), status == 0)
        exact, _ = ak.joint_positions(leg, qP)
        network, _ = ak.joint_positions(leg, qP, exact=False)
        err = 1e3 * np.max(np.abs(network - exact), axis=1)
        np.testing.assert_array_equal(a[f"{leg}.network_error_mrad"].ravel()[status == 0], err[status == 0])
        capacity, _ = ak.torque_capacity(leg, q)
        np.testing.assert_array_equal(a[f"{leg}.torque_roll"].ravel()[status == 0], capacity[status == 0, 1])
        _, cond, _ = ak.jacobian(leg, q)
        np.testing.assert_array_equal(a[f"{leg}.condition"], np.where(status == 0, cond, np.nan).reshape(shape))
        # the workspace figure's classes: the command path's status, and refused network estimates
        view = report._rows(a["view_pitch"], a["view_roll"])
        _, vstatus = ak.actuator_positions(leg, view)
        classes = a[f"{leg}.view_class"].ravel()
        np.testing.assert_array_equal(classes >= 2, vstatus != 0)
        np.testing.assert_array_equal(classes[vstatus != 0], vstatus[vstatus != 0] + 1)


def test_the_page_shows_every_figure(page):
    out, parser, _ = page
    assert parser.images == [name for name, _ in report.FIGURES]
    for name in parser.images:
        with open(os.path.join(out, name), "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_progress_bar_shows_only_for_long_work():
    quick, slow = io.StringIO(), io.StringIO()
    for stream, delay in ((quick, 60.0), (slow, 0.0)):
        bar = report.Progress(4, "grid", stream=stream, delay=delay)
        for _ in range(4):
            bar.advance()
        bar.close()
    assert quick.getvalue() == ""
    assert slow.getvalue().rstrip("\n").split("\r")[-1].endswith("4/4")


def test_command_line_writes_the_page(tmp_path):
    out = tmp_path / "page"
    run = subprocess.run([sys.executable, "-m", "ankle_kinematics.report", "--out", str(out), "--resolution", "21"],
                         capture_output=True, text=True, check=True)
    assert run.stdout.strip() == str(out / "index.html")
    assert sorted(os.listdir(out)) == sorted(["arrays.npz", "index.html"] + [n for n, _ in report.FIGURES])
    bad = subprocess.run([sys.executable, "-m", "ankle_kinematics.report"], capture_output=True, text=True)
    assert bad.returncode == 2 and "--out" in bad.stderr
