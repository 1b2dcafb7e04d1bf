"""What a reader of the figures sees: every title and legend of the comparison's figures inside the
image, each pose of the linkage drawing told apart by its line, and no length's label drawn over
another's; measured on matplotlib's rendered text boxes."""

import itertools

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics.report import compare, figures
from ankle_kinematics.report.linkage import draw_linkage

pytest.importorskip("matplotlib")


def _boxes(fig, texts):
    renderer = fig.canvas.get_renderer()
    return [(t.get_text(), t.get_window_extent(renderer)) for t in texts if t.get_text() and t.get_visible()]


def test_the_comparisons_titles_and_legends_lie_inside_their_figures(tmp_path, monkeypatch):
    seen = []
    save = figures._Plot.save

    def check(self, fig, name):
        fig.canvas.draw()
        frame = fig.bbox
        texts = [ax.title for ax in fig.axes] + [t for legend in fig.legends for t in legend.get_texts()]
        for text, box in _boxes(fig, texts):
            assert frame.x0 <= box.x0 and box.x1 <= frame.x1 and box.y1 <= frame.y1, (name, text)
        seen.append(name)
        save(self, fig, name)

    monkeypatch.setattr(figures._Plot, "save", check)
    # lengths that gain and lose poses on both legs, so the status titles carry every count
    compare(str(tmp_path / "c"), ak.Geometry(), ak.Geometry({"C1P1": 292.0, "BC": 33.0}), 13, 6,
            names=["start", "chosen"], workers=1, progress=False)
    assert {"compare_status_left", "compare_status_right"} <= set(seen)
    # the status title at the full grid's counts, the longest it gets
    axis = np.linspace(-1.0, 1.0, 5)
    plot = figures._Plot({"pitch": axis, "roll": axis, "view_pitch": axis, "view_roll": axis}, str(tmp_path), ("png",))
    fig, ax = plot.figure()
    plot.show(ax, np.zeros((5, 5)), "right leg: 202601 poses gained, 202601 lost, 202601 with another status",
              view=True)
    plot.save(fig, "longest")


def test_the_linkage_tells_every_pose_apart_and_keeps_its_labels_apart():
    poses = [(f"pose {k}", (-0.1 * k, 0.02 * k)) for k in range(8)]
    fig = draw_linkage(None, "left", poses)
    fig.canvas.draw()
    lines = [line for line in fig.axes[0].get_lines() if line.get_label().startswith(("zero pose", "pose "))]
    assert len(lines) == 9
    keys = {(repr(line._dash_pattern), line.get_marker()) for line in lines}
    assert len(keys) == len(lines)  # each pose its own dash pattern and marker
    for ax in fig.axes:
        labels = _boxes(fig, [t for t in ax.texts if t.get_text().startswith(("BC", "OA", "C1P1", "C2P2"))])
        assert len(labels) >= 4
        for (a, box_a), (b, box_b) in itertools.combinations(labels, 2):
            assert not box_a.overlaps(box_b), (ax.get_title(), a, b)
