"""The page: index.html with the report's numbers and figures, readable from a phone (420 px) to a
desktop; and the page of a comparison of two geometries."""

from __future__ import annotations

import html
import math
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .. import LEGS
from ..analysis.refine import REFINE_METHOD
from ..analysis.targets import REQUIRED
from ..analysis.workspace import SPEED_LIMIT, TORQUE_LIMIT, WORKSPACE_PITCH, WORKSPACE_ROLL
from .figures import COMPARE_FIGURES, FIGURES
from ..geometry import LENGTHS, SUFFIX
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
figure{margin:1.5em 0}figcaption{margin-top:.5em}h1{font-size:1.6em}td.n{white-space:nowrap}"""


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


def _nowrap(text: str) -> str:
    """A cell of one word (a number) is never broken, not even after the minus of an exponent."""
    return ' class="n"' if " " not in text else ""


def _table(head: Sequence[str], rows: Sequence[Tuple[str, Sequence[Tuple[Optional[str], str]]]]) -> str:
    """A table in a box that scrolls sideways on a narrow screen: a header row, then each row's
    label and its cells (data-key, text)."""
    body = "\n".join(f"<tr><th>{label}</th>" + "".join(
        f'<td data-key="{key}"{_nowrap(text)}>{html.escape(text)}</td>' if key else
        f"<td{_nowrap(text)}>{html.escape(text)}</td>"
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
            parts = [f"{len(r['regions'])} region{'' if len(r['regions']) == 1 else 's'}, "
                     f"{r['area_rad2']:.4g} \u00b1 {r['area_error_rad2']:.2g} rad\u00b2"]
            parts += [f"{x['area_rad2']:.4g} rad\u00b2 at pitch {x['pitch'][0]:.4g} to {x['pitch'][1]:.4g}, "
                      f"roll {x['roll'][0]:.4g} to {x['roll'][1]:.4g} rad" for x in r["regions"]]
            cells.append((f"{leg}.thresholds.{key}", "; ".join(parts)))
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


# The tolerance's rows: key of each leg's figures, label, scale to the unit shown, format.
TOLERANCE_ROWS = [("linearised_rad", "exact estimate's worst pose error, linearised (mrad)", 1e3, "{:.4g}"),
                  ("monte_carlo_rad", "&nbsp;&nbsp;its Monte Carlo check (mrad)", 1e3, "{:.4g}")] + [
    (f"loss.{key}", f"loss of least pure {axis} {kind} capacity ({unit})", 1.0, "{:.4g}")
    for key, kind, axis, unit in [("torque_pitch", "torque", "pitch", "N m"), ("torque_roll", "torque", "roll", "N m"),
                                  ("speed_pitch", "speed", "pitch", "rad/s"), ("speed_roll", "speed", "roll", "rad/s")]]


def tolerance_value(figures: Dict[str, Any], key: str, scale: float) -> Optional[float]:
    """One of a leg's tolerance figures (a dotted key), in the unit the page shows."""
    value: Any = figures
    for part in key.split("."):
        value = None if value is None else value[part]
    return None if value is None else scale * value


def tolerance_section(t: Dict[str, Any]) -> str:
    """The robustness to build tolerances: one sentence on how it was measured, a row per figure."""
    where = ("on a {pitch} &times; {roll} grid of the target's box".format(**t["grid"]) if t["grid"] else
             "at the target's poses")
    methods = {t["legs"][leg]["method"] for leg in LEGS}
    how = ("linearised through the exact estimate's sensitivity to each length and checked by Monte Carlo on "
           f"{t['samples']} corners of the tolerance box" if methods == {"linearised"} else
           f"by Monte Carlo on {t['samples']} corners of the tolerance box")
    rows = [(label, [(f"tolerance.{leg}.{key}", number(fmt, tolerance_value(t["legs"][leg], key, scale)))
                     for leg in LEGS]) for key, label, scale, fmt in TOLERANCE_ROWS]
    return (f"<h2>Build tolerance</h2>\n<p>A leg built with each of its six lengths off by up to "
            f"&plusmn;{t['tolerance_mm']:g} mm, read through the model's exact estimate: the worst pose error and "
            f"each least capacity's loss over the poses of the target the model reaches, {where}, {how} (a reading "
            "the estimate cannot place counts as an infinite error).</p>\n" + _table(list(LEGS), rows))


def _figures(figures: Sequence[Tuple[str, str]]) -> str:
    return "\n".join(
        f'<figure><div class="pair">' + "".join(
            f'<img src="{stem}_{leg}.png" alt="{html.escape(leg + " leg: " + caption)}" width="960" height="1024">'
            for leg in LEGS) + f"</div><figcaption>{html.escape(caption)}</figcaption></figure>"
        for stem, caption in figures)


def _angle(x: float, unit: str) -> str:
    return f"{math.degrees(x):.2f}\u00b0" if unit == "deg" else f"{x:.4f}"


def _target_text(t: Dict[str, Any]) -> str:
    unit = t["unit"]
    where = (f"joint pitch {_angle(t['box']['pitch'][0], unit)} to {_angle(t['box']['pitch'][1], unit)}, roll "
             f"{_angle(t['box']['roll'][0], unit)} to {_angle(t['box']['roll'][1], unit)}"
             f"{'' if unit == 'deg' else ' rad'}, every pose of the box" if t["box"] else
             f"{len(t['poses'])} poses")
    asked = [f"{REQUIRED[k][0]} \u2265 {v:g} {REQUIRED[k][1]}".rstrip() for k, v in t["required"].items()]
    asked += [f"pitch {p:g} N m with roll {r:g} N m together" for p, r in t["torque_combined"]]
    return (f"Target ({html.escape(t['source'])}): {where}; cranks rated {t['torque_rating']:g} N m and "
            f"{t['speed_rating']:g} rad/s; every pose reached and its exact estimate OK"
            + (", and " + html.escape("; ".join(asked)) if asked else ", nothing more required") + ".")


def _verdict_cell(row: Dict[str, Any], unit: str) -> str:
    pose = ("" if row["pose"] is None else
            f" at ({_angle(row['pose'][0], unit)}, {_angle(row['pose'][1], unit)})")
    limb = f"limb {row['limb']} " if row["limb"] else ""
    sets = f"; {limb}{row['limit']}" + (f" ({row['why'].lower().replace('_', ' ')})" if row["why"] else "")
    if row["value"] is None:
        return "not met: a pose fails" + pose + sets
    text = f"{row['value']:.4g}" if row["target"] not in ("reach", "exact estimate") else f"{100 * row['value']:.2f} %"
    if row["met"] is None:
        return f"least {text}{pose}{sets}"
    how = "met" if row["met"] else "NOT met"
    by = "" if row["margin"] is None or row["target"] in ("reach", "exact estimate") else \
        f", by {row['margin']:+.4g}"
    return f"{how}: {text}{by}{pose}{sets}"


def verdict_section(v: Dict[str, Any]) -> str:
    """The verdict: each target, met or not on each leg, by how much, where, and what sets it."""
    t = v["target"]
    unit = t["unit"]
    first = v["legs"][LEGS[0]]
    rows = []
    for k, row in enumerate(first):
        if row["required"] is None or row["target"] in ("reach", "exact estimate"):
            need = ""
        elif "pair" in row:
            need = f" ({row['pair'][0]:g}, {row['pair'][1]:g}) N m held"
        else:
            need = f" \u2265 {row['required']:g} {row['unit']}".rstrip()
        label = {"reach": "every pose reached", "exact estimate": "exact estimate OK at every pose"}.get(
            row["target"], row["target"].replace("_", " "))
        rows.append((html.escape(label + need),
                     [(f"verdict.{leg}.{k}", _verdict_cell(v["legs"][leg][k], unit)) for leg in LEGS]))
    word = "met" if v["met"] else "NOT met"
    return (f'<h2>Verdict: the target is <span data-key="verdict.met">{word}</span></h2>\n<p>{_target_text(t)} '
            "Each value is the least over every pose of the range (between grid points too, on a box); a pose "
            "that is not reached, or whose exact estimate is not OK, fails every target and is named. Torques "
            "are the largest the rated cranks give (a pair: the share of it they give, 1 = all of it); the "
            "limb and limit named set the value there.</p>\n" + _table(list(LEGS), rows))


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
    return _head("Ankle workspace report") + (verdict_section(summary["verdict"]) if "verdict" in summary else "") \
        + f"""{provenance(summary)}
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
{tolerance_section(summary["tolerance"]) if "tolerance" in summary else ""}
<p>The singular curve (det J = 0) crosses the view at {html.escape("; ".join(curves))}.</p>
{"<h2>Thresholds</h2>" + chr(10) + "<p>Where each quantity is beyond the threshold asked for, region by "
 "connected region, each outlined on its figure: its area measured between grid points (each edge where the "
 "values' linear interpolation crosses the threshold, rows integrated over pitch), &plusmn; the difference from "
 "the same measure on a grid twice as coarse, and the pitch and roll it spans on the grid.</p>" + chr(10)
 + thresholds_table(summary) if thresholds else ""}
{_sensitivity_text(sensitivity) if sensitivity else ""}
<h2>Figures</h2>
<figure><div class="pair">{"".join(f'<img src="linkage_{leg}.png" alt="{leg} leg: the linkage" width="960" '
                                   'height="640">' for leg in LEGS)}</div>
<figcaption>The linkage in side and front view at the zero pose and at each pose the verdict names, the lengths
labelled by their attribute names.</figcaption></figure>
{_figures(FIGURES)}
</body></html>
"""


def compare_page(comparison: Dict[str, Any]) -> str:
    """index.html of a comparison: both geometries, every number for A, B and B - A, the figures."""
    a, b, difference = comparison["a"], comparison["b"], comparison["difference"]
    rows = []
    for leg in LEGS:  # a leg's rows together, so that each pose row stays below its quantity
        for key, label, fmt in ROWS:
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
