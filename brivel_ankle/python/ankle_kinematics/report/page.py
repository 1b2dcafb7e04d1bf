"""The page: index.html with the report's numbers and figures, readable from a phone (420 px) to a
desktop; and the page of a comparison of two geometries."""

from __future__ import annotations

import html
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .. import LEGS
from .extremes import REFINE_METHOD
from .figures import COMPARE_FIGURES, FIGURES
from ..geometry import LENGTHS, SUFFIX
from .grids import SPEED_LIMIT, TORQUE_LIMIT, WORKSPACE_PITCH, WORKSPACE_ROLL
from .sensitivity import QUANTITIES
from .summary import THRESHOLDS

# Numbers on the page, in order: key, label, format.
ROWS = [("reached", "poses the command path reaches", "{:d}"), ("poses", "poses in the workspace grid", "{:d}"),
        ("reached_area_rad2", "area the command path reaches (rad\u00b2)", "{:.5f}")]
for _key, _label, _unit, _format in [
        ("network_worst", "network error, true worst", "mrad", "{:.4f}"),
        ("network_worst_grid", "network error, the grid's worst", "mrad", "{:.4f}"),
        ("condition_max", "Jacobian condition number, worst", "", "{:.4f}"),
        ("torque_pitch_min", "pure pitch torque capacity, least", "N m", "{:.4f}"),
        ("torque_roll_min", "pure roll torque capacity, least", "N m", "{:.4f}"),
        ("speed_pitch_min", "pure pitch speed capacity, least", "rad/s", "{:.4f}"),
        ("speed_roll_min", "pure roll speed capacity, least", "rad/s", "{:.4f}"),
        ("singular_margin", "margin to the singular curve", "rad", "{:.4f}")]:
    ROWS += [(_key, f"{_label}{f' ({_unit})' if _unit else ''}", _format),
             (f"{_key}_pitch", "&nbsp;&nbsp;at joint pitch (rad)", "{:.5f}"),
             (f"{_key}_roll", "&nbsp;&nbsp;at joint roll (rad)", "{:.5f}")]
ROWS += [
    ("network_median", "network error, median (mrad)", "{:.4g}"),
    ("network_refused", "network estimates the command path refuses", "{:d}"),
    ("recovered", "of those, returned by the exact estimate", "{:d}"),
    ("exact_ok", "exact estimates that converge", "{:d}"),
    ("exact_worst_rad", "exact estimate, worst round-trip error (rad)", "{:.3g}"),
    ("condition_median", "Jacobian condition number, median", "{:.4g}"),
    ("condition_below_2", "&nbsp;&nbsp;share of poses below 2", "{:.3f}"),
    ("torque_pitch_median", "pure pitch torque capacity, median (N m)", "{:.4g}"),
    ("torque_roll_median", "pure roll torque capacity, median (N m)", "{:.4g}"),
    ("speed_pitch_median", "pure pitch speed capacity, median (rad/s)", "{:.4g}"),
    ("speed_roll_median", "pure roll speed capacity, median (rad/s)", "{:.4g}"),
]
NONE = "none in the view"
"""What a number that does not exist reads as (the singular curve's margin where it misses the view)."""

STYLE = """body{font-family:sans-serif;max-width:1100px;margin:0 auto;padding:0 12px;line-height:1.4}
td,th{padding:2px 8px;text-align:right;vertical-align:top}th{text-align:left;font-weight:normal}
thead th{font-weight:bold;text-align:right}.wide{overflow-x:auto}table{border-collapse:collapse}
tbody tr:nth-child(even){background:#f4f4f4}img{max-width:100%;height:auto;display:block}
.pair{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,400px),1fr));gap:12px}
figure{margin:1.5em 0}figcaption{margin-top:.5em}h1{font-size:1.6em}"""


def number(fmt: str, value: Any) -> str:
    return NONE if value is None else fmt.format(value)


def _head(title: str) -> str:
    return f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{html.escape(title)}</title>
<style>{STYLE}</style></head><body>
<h1>{html.escape(title)}</h1>
"""


def _table(head: Sequence[str], rows: Sequence[Tuple[str, Sequence[Tuple[Optional[str], str]]]]) -> str:
    """A table in a box that scrolls sideways on a narrow screen: a header row, then each row's
    label and its cells (data-key, text)."""
    body = "\n".join(f"<tr><th>{label}</th>" + "".join(
        f'<td data-key="{key}">{html.escape(text)}</td>' if key else f"<td>{html.escape(text)}</td>"
        for key, text in cells) + "</tr>" for label, cells in rows)
    header = "".join(f"<th>{html.escape(h)}</th>" for h in head)
    return f'<div class="wide"><table><thead><tr><th></th>{header}</tr></thead><tbody>\n{body}\n</tbody></table></div>'


def provenance(summary: Dict[str, Any], name: str = "") -> str:
    """The lengths, version and date a summary describes, as a paragraph and a table."""
    changed = summary["geometry_changed"]
    lengths = _table([f"{leg} (mm)" for leg in LEGS], [
        (("<b>" + length + "</b>") if any(length + SUFFIX[leg] in changed for leg in LEGS) else length,
         [(f"geometry.{length}{SUFFIX[leg]}", f"{summary['geometry'][length + SUFFIX[leg]]:g}") for leg in LEGS])
        for length in LENGTHS])
    what = ("the default geometry" if not changed else
            "the default geometry with " + ", ".join(f"{k} = {v:g} mm" for k, v in changed.items()))
    made = f"ankle_kinematics {summary['version'] or '(version unknown)'}"
    if summary["commit"]:
        made += f", commit {summary['commit']}"
    return (f"<p>{html.escape(name)}{html.escape(what)} (changed lengths in bold); made by "
            f"{html.escape(made)} on {html.escape(summary['date'])}.</p>\n{lengths}")


def thresholds_table(summary: Dict[str, Any]) -> str:
    """The regions beyond the thresholds asked for: poses, area and the pitch and roll they span."""
    legs = summary["legs"]
    rows: List[Tuple[str, Sequence[Tuple[Optional[str], str]]]] = []
    for key, region in legs[LEGS[0]]["thresholds"].items():
        unit = next(u for arrays, _, u in THRESHOLDS.values() if region["array"] in arrays)
        label = (f"{region['array'].replace('_', ' ')} {region['side']} {region['threshold']:g}"
                 f"{' ' + unit if unit else ''}")
        cells = []
        for leg in LEGS:
            r = legs[leg]["thresholds"][key]
            span = "" if r["pitch"] is None else (f"; pitch {r['pitch'][0]:.4g} to {r['pitch'][1]:.4g} rad, "
                                                  f"roll {r['roll'][0]:.4g} to {r['roll'][1]:.4g} rad")
            cells.append((f"{leg}.thresholds.{key}", f"{r['poses']} poses, {r['area_rad2']:.4g} rad\u00b2{span}"))
        rows.append((html.escape(label), cells))
    return _table(list(LEGS), rows)


def sensitivity_table(table: Dict[str, Any]) -> str:
    """Every length's row: the change per +1 mm of each quantity."""
    head = [f"{label} ({unit or '1'} per mm)" for _, label, unit in QUANTITIES]
    rows = [(name, [(f"sensitivity.{leg}.{name}.{key}", number("{:+.4g}", values[key])) for key, _, _ in QUANTITIES])
            for leg in LEGS for name, values in table["legs"][leg].items()]
    return _table(head, rows)


def _sensitivity_text(table: Dict[str, Any]) -> str:
    return (f"<h2>What each millimetre changes</h2>\n<p>The change per +1 mm of each length (a leg's lengths change "
            f"only that leg's numbers), by central differences: each length {table['step_mm']:g} mm shorter and "
            f"longer, on a {table['grid']['pitch']} &times; {table['grid']['roll']} grid with every extreme "
            f"searched for between grid points as above."
            + (" Both legs have the same lengths, so the right leg is the left one mirrored and its rows are "
               "the left's." if table["mirrored"] else "") + f"</p>\n{sensitivity_table(table)}")


def _figures(figures: Sequence[Tuple[str, str]]) -> str:
    return "\n".join(
        f'<figure><div class="pair">' + "".join(
            f'<img src="{stem}_{leg}.png" alt="{html.escape(leg + " leg: " + caption)}" width="960" height="1024">'
            for leg in LEGS) + f"</div><figcaption>{html.escape(caption)}</figcaption></figure>"
        for stem, caption in figures)


def page(summary: Dict[str, Any], sensitivity: Optional[Dict[str, Any]] = None) -> str:
    """index.html of one geometry."""
    legs: Dict[str, Any] = summary["legs"]
    rows = [(label, [(f"{leg}.{key}", number(fmt, legs[leg][key])) for leg in LEGS]) for key, label, fmt in ROWS]
    curves = []
    for leg in LEGS:
        span = legs[leg]["singular_pitch_within_roll_0.4"]
        curves.append(f"{leg} leg: " + ("no pose with |roll| \u2264 0.4 in the view" if span is None else
                                          f"pitch {span[0]:.3f} to {span[1]:.3f} rad for |roll| \u2264 0.4"))
    grid = summary["grid"]
    thresholds = summary["thresholds"]
    return _head("Ankle workspace report") + f"""{provenance(summary)}
<p>Workspace: joint pitch {WORKSPACE_PITCH[0]} to {WORKSPACE_PITCH[1]} rad, roll {WORKSPACE_ROLL[0]} to
{WORKSPACE_ROLL[1]} rad (the range the estimator network covers), on a grid of {grid['pitch']} &times;
{grid['roll']} poses per leg. Poses are (pitch, roll) in rad. Network error: the larger of the |pitch| and |roll|
differences between the network's estimate and the exact estimate of the same actuator positions. Every worst and
least value below is searched for between grid points too, {html.escape(REFINE_METHOD)}; the grid's own worst
network error is beside it. Torque (speed) capacity: the largest pure pitch or pure roll joint torque (speed)
whose crank torques (speeds) stay within &plusmn;{TORQUE_LIMIT:g} N m (&plusmn;{SPEED_LIMIT:g} rad/s). Margin to
the singular curve: the least distance in the (pitch, roll) plane from the workspace to the curve where the
Jacobian is singular. Every number is also in <a href="summary.json">summary.json</a>, and the arrays behind them
in arrays.npz.</p>
{_table(list(LEGS), rows)}
<p>The singular curve (det J = 0) crosses the view at {html.escape("; ".join(curves))}.</p>
{"<h2>Thresholds</h2>" + chr(10) + "<p>Where each quantity is beyond the threshold asked for, on the grid "
 "(the area is the poses times the grid's cell); the regions are outlined on their figures.</p>" + chr(10)
 + thresholds_table(summary) if thresholds else ""}
{_sensitivity_text(sensitivity) if sensitivity else ""}
<h2>Figures</h2>
{_figures(FIGURES)}
</body></html>
"""


def compare_page(comparison: Dict[str, Any]) -> str:
    """index.html of a comparison: both geometries, every number for A, B and B - A, the figures."""
    a, b, difference = comparison["a"], comparison["b"], comparison["difference"]
    rows = []
    for key, label, fmt in ROWS:
        for leg in LEGS:
            rows.append((f"{leg}: {label}", [
                (f"a.{leg}.{key}", number(fmt, a["legs"][leg][key])),
                (f"b.{leg}.{key}", number(fmt, b["legs"][leg][key])),
                (f"difference.{leg}.{key}", number("{:+.4g}", difference[leg].get(key)))]))
    return _head("Ankle workspace report: two geometries") + f"""<h2>A: {html.escape(comparison['names'][0])}</h2>
{provenance(a)}
<h2>B: {html.escape(comparison['names'][1])}</h2>
{provenance(b)}
<h2>Every number</h2>
<p>Both on a grid of {a['grid']['pitch']} &times; {a['grid']['roll']} poses per leg; poses are (pitch, roll) in rad;
the difference is B &minus; A (empty where either has no value). Every number is also in
<a href="summary.json">summary.json</a>.</p>
{_table(["A", "B", "B - A"], rows)}
<h2>Figures</h2>
{_figures(COMPARE_FIGURES)}
</body></html>
"""
