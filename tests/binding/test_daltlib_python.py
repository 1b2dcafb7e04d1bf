"""daltlib_python: the module, the class, the boundary conventions and the
mended faults as seen from Python. The transform's messages are written to the process's native
standard output, so they are captured at the file-descriptor level (pytest's capfd)."""

import contextlib
import copy
import ctypes
import gc
import io
import math
import pickle
import sys

import numpy as np
import pytest

import daltlib_python
from daltlib_python import funcDaltrans

METHODS = [
    "calc_joint_pos_ref", "calcJointPosEst", "calcJointPosRefLeft", "calcJointPosRefRight",
    "calcJointPosEstLeft", "calcJointPosEstRight", "calcIK", "calcJLeft", "calcJRight", "calcFK",
    "calcAnkleEstLeft", "calcAnkleEstRight", "calc_joint_tor_des", "set_p_est", "get_s_state",
    "setSState", "set_s_des", "get_p_des", "Skew",
]
NO_ARG_METHODS = METHODS[:13]

FLOATS_BLOCK = ["roll_{}", "pitch_{}", "alpha1_{}", "alpha2_{}"]
VECTORS_BLOCK = ["qP_{}", "qDotP_{}", "torP_{}", "qS_{}", "qDotS_{}", "torS_{}"]
GEOMETRY = ["BC_{}", "OA1_{}", "OA2_{}", "C1P1_{}", "C2P2_{}", "AB_{}"]
BLOCKS = ["l_ref", "r_ref", "l_est", "r_est"]
FLOAT_ATTRS = [g.format(s) for s in "lr" for g in GEOMETRY] + [
    f.format(b) for b in BLOCKS for f in FLOATS_BLOCK]
VECTOR_ATTRS = [v.format(b) for b in BLOCKS for v in VECTORS_BLOCK]
ATTRIBUTES = [g.format(s) for s in "lr" for g in GEOMETRY] + [
    name.format(b) for b in BLOCKS for name in FLOATS_BLOCK + VECTORS_BLOCK]

ZERO4 = [0.0, 0.0, 0.0, 0.0]


@pytest.fixture
def t():
    return funcDaltrans()


def snapshot(obj):
    """Every attribute's value, copied."""
    return {name: np.array(getattr(obj, name), copy=True) for name in ATTRIBUTES}


def same(a, b):
    return all(np.array_equal(a[k], b[k], equal_nan=True) for k in ATTRIBUTES)


# ---- Module ----

def test_module_docstring_and_contents():
    assert daltlib_python.__doc__ == "Dalt Library Python bindings"
    assert [n for n in dir(daltlib_python) if not n.startswith("__")] == ["funcDaltrans"]


def _module_slots(module):
    """The PyModuleDef_Slot array of an extension module, read through the C API."""
    get_def = ctypes.pythonapi.PyModule_GetDef
    get_def.restype = ctypes.c_void_p
    get_def.argtypes = [ctypes.py_object]
    addr = get_def(module)
    assert addr, "the module has no PyModuleDef"

    class Slot(ctypes.Structure):
        _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]

    class ModuleDef(ctypes.Structure):  # PyModuleDef, after its PyModuleDef_Base header
        _fields_ = [("ob_refcnt", ctypes.c_ssize_t), ("ob_type", ctypes.c_void_p),
                    ("m_init", ctypes.c_void_p), ("m_index", ctypes.c_ssize_t),
                    ("m_copy", ctypes.c_void_p), ("m_name", ctypes.c_char_p),
                    ("m_doc", ctypes.c_char_p), ("m_size", ctypes.c_ssize_t),
                    ("m_methods", ctypes.c_void_p), ("m_slots", ctypes.POINTER(Slot))]

    mdef = ModuleDef.from_address(addr)
    assert mdef.m_name == b"daltlib_python"
    slots, i = {}, 0
    while mdef.m_slots and mdef.m_slots[i].slot != 0:
        slots[mdef.m_slots[i].slot] = mdef.m_slots[i].value or 0
        i += 1
    return slots


PY_MOD_CREATE, PY_MOD_EXEC, PY_MOD_MULTIPLE_INTERPRETERS = 1, 2, 3


def test_multi_phase_initialisation():
    slots = _module_slots(daltlib_python)
    assert PY_MOD_CREATE in slots and PY_MOD_EXEC in slots
    if sys.version_info >= (3, 12):
        # Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED is the null pointer
        assert slots[PY_MOD_MULTIPLE_INTERPRETERS] == 0


SUB_INTERPRETER_IMPORT = """
import sys
try:
    import _interpreters as interpreters  # 3.13 and later
except ImportError:
    import _xxsubinterpreters as interpreters  # 3.11, 3.12
code = ("try:\\n    import daltlib_python\\n    raise SystemExit(3)\\n"
        "except ImportError as e:\\n"
        "    assert str(e) == 'module daltlib_python does not support loading in subinterpreters', e\\n")
interp = interpreters.create()
try:
    run = getattr(interpreters, "run_string", None) or interpreters.exec
    result = run(interp, code)
    assert result is None, result
finally:
    interpreters.destroy(interp)
print("refused")
"""


def test_import_into_a_sub_interpreter_is_refused():
    """Refused with CPython's own ImportError on every interpreter; on 3.11, which has no
    per-module declaration, the import used to deadlock, so it runs in a child with a deadline."""
    import subprocess
    result = subprocess.run([sys.executable, "-c", SUB_INTERPRETER_IMPORT], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "refused"


# ---- Class ----

def test_class_has_no_docstring_dict_or_pickling(t):
    assert funcDaltrans.__doc__ is None
    assert not hasattr(t, "__dict__")
    with pytest.raises(AttributeError):
        t.not_an_attribute = 1
    with pytest.raises(TypeError):
        pickle.dumps(t)
    with pytest.raises(TypeError):
        copy.copy(t)


def test_methods_then_attributes_in_registration_order():
    names = [n for n in funcDaltrans.__dict__ if not n.startswith("__") and n != "_pybind11_conduit_v1_"]
    assert names == METHODS + ATTRIBUTES
    assert len(METHODS) == 19 and len(ATTRIBUTES) == 52
    assert all(isinstance(funcDaltrans.__dict__[n], property) for n in ATTRIBUTES)


def test_constructor_takes_no_arguments():
    with pytest.raises(TypeError):
        funcDaltrans(1)


def test_defaults(t):
    assert t.BC_l == 35.0 and type(t.BC_l) is float
    assert t.AB_r == 29.81625
    assert t.alpha2_r_est == 0.3401
    assert t.qS_l_ref.shape == (2,) and t.qS_l_ref.dtype == np.float64
    assert not t.qS_l_ref.any()


# ---- Attributes ----

@pytest.mark.parametrize("value", [[0.1, 0.2], [[0.1], [0.2]], (0.1, 0.2), np.array([0.1, 0.2], dtype=np.float32)])
def test_vector_attribute_accepts_two_elements(t, value):
    t.qS_l_ref = value
    assert np.allclose(t.qS_l_ref, [0.1, 0.2], atol=1e-7)


@pytest.mark.parametrize("value", [[1, 2, 3], [1], [[0.1, 0.2]], np.zeros((2, 2)), "ab", None])
def test_vector_attribute_refuses_other_shapes(t, value):
    with pytest.raises(TypeError):
        t.qS_l_ref = value
    assert not t.qS_l_ref.any()


@pytest.mark.parametrize("name", VECTOR_ATTRS)
def test_vector_attribute_is_a_read_only_view(t, name):
    view = getattr(t, name)
    assert view.shape == (2,) and view.dtype == np.float64
    assert not view.flags.writeable and not view.flags.owndata
    with pytest.raises(ValueError):
        view[0] = 1.0
    assert not getattr(t, name).any()
    setattr(t, name, [3.0, 4.0])  # the whole vector is assigned
    assert list(view) == [3.0, 4.0]  # and the old view shows it


def test_vector_view_keeps_its_object_alive():
    view = funcDaltrans().torS_r_est
    gc.collect()
    assert isinstance(view.base, funcDaltrans)
    assert list(view) == [0.0, 0.0]


def test_view_shows_later_results(t):
    qP = t.qP_l_ref
    t.set_s_des([0.3, 0.1, 0.0, 0.0], ZERO4, ZERO4)
    assert t.calc_joint_pos_ref() is True
    assert qP[0] == pytest.approx(0.3 - 0.1 * 0.9, abs=0.05) and qP[0] == t.alpha1_l_ref - 0.3401


@pytest.mark.parametrize("name", FLOAT_ATTRS)
def test_float_attributes(t, name):
    setattr(t, name, 36)
    assert getattr(t, name) == 36.0 and type(getattr(t, name)) is float
    setattr(t, name, np.float32(1.5))
    assert getattr(t, name) == 1.5
    with pytest.raises(TypeError):
        setattr(t, name, "36")
    assert getattr(t, name) == 1.5


# ---- Methods and their arguments ----

def test_skew(t):
    S = t.Skew([1, 2, 3])
    assert S.shape == (3, 3) and S.dtype == np.float64 and S.flags.writeable
    assert not isinstance(S.base, funcDaltrans)  # a new array of its own, not a view of t
    assert S.tolist() == [[0, -3, 2], [3, 0, -1], [-2, 1, 0]]
    with pytest.raises(TypeError):
        t.Skew([1, 2])


@pytest.mark.parametrize("name", NO_ARG_METHODS)
def test_no_argument_methods_return_bool_and_refuse_arguments(name):
    t = funcDaltrans()
    assert getattr(t, name)() is True
    with pytest.raises(TypeError):
        getattr(t, name)(1)


def test_set_p_est_then_get_s_state(t):
    assert t.set_p_est(ZERO4, ZERO4, ZERO4) is True
    result = t.get_s_state()
    assert isinstance(result, tuple) and len(result) == 4 and result[0] is True
    for v in result[1:]:
        assert isinstance(v, np.ndarray) and v.shape == (4,) and v.dtype == np.float64
        assert v.flags.writeable and v.flags.owndata
    assert result[1] == pytest.approx([0.10663, 0, 0.10663, 0])


def test_get_p_des_tuple(t):
    t.torP_r_ref = [1.0, 2.0]
    ok, qP, qDotP, torP = t.get_p_des()
    assert ok is True and list(torP) == [0, 0, 1, 2] and not qP.any() and not qDotP.any()


def test_four_element_vectors_map_left_pair_then_right_pair(t):
    t.set_s_des(np.array([0.5, 0.1, 0.6, -0.2]).reshape(4, 1), [1, 2, 3, 4], [5, 6, 7, 8])
    assert list(t.qS_l_ref) == [0.5, 0.1] and list(t.qS_r_ref) == [0.6, -0.2]
    assert t.pitch_l_ref == 0.5 - 0.10663 and t.roll_r_ref == -0.2
    assert list(t.qDotS_r_ref) == [3, 4] and list(t.torS_l_ref) == [5, 6]
    t.set_p_est([0.1, 0.2, 0.3, 0.4], [1, 2, 3, 4], [5, 6, 7, 8])
    assert t.alpha2_r_est == 0.4 + 0.3401 and list(t.torP_r_est) == [7, 8]


def test_arguments_are_copied(t):
    q = np.array([0.3, -0.2, 0.3, 0.2])
    assert t.setSState(q) is True
    q[:] = 9
    assert list(t.qS_l_est) == [0.3, -0.2]
    assert t.get_s_state()[1] == pytest.approx([0.3, -0.2, 0.3, 0.2])


BAD_VECTORS = [[0.0] * 3, [0.0] * 5, [], np.zeros((2, 2)), np.zeros((1, 4)), ["a", "b", "c", "d"], 1.0]


@pytest.mark.parametrize("bad", BAD_VECTORS, ids=lambda b: repr(np.shape(b)) if not isinstance(b, list) or not b or not isinstance(b[0], str) else "strings")
@pytest.mark.parametrize("method,position", [("set_p_est", 0), ("set_p_est", 2), ("setSState", 0),
                                             ("set_s_des", 1), ("set_s_des", 2)])
def test_wrong_vectors_raise_type_error_and_touch_nothing(t, method, position, bad):
    """Mended fault: a vector without four elements is a TypeError and the instance is untouched."""
    before = snapshot(t)
    nargs = 1 if method == "setSState" else 3
    args = [[0.25] * 4 for _ in range(nargs)]
    args[position] = bad
    with pytest.raises(TypeError):
        getattr(t, method)(*args)
    assert same(before, snapshot(t))


def test_keyword_arguments_are_refused(t):
    with pytest.raises(TypeError):
        t.set_s_des(qS=ZERO4, qDotS=ZERO4, torS=ZERO4)
    with pytest.raises(TypeError):
        t.setSState(qS=ZERO4)
    with pytest.raises(TypeError):
        t.Skew(v=[1, 2, 3])


# ---- Careless callers ----

METHOD_ARGS = {name: () for name in NO_ARG_METHODS}
METHOD_ARGS.update(set_p_est=(ZERO4, ZERO4, ZERO4), get_s_state=(), setSState=(ZERO4,),
                   set_s_des=(ZERO4, ZERO4, ZERO4), get_p_des=(), Skew=([1, 2, 3],))


@pytest.mark.parametrize("name", METHODS)
def test_methods_called_through_the_class_with_none_raise_type_error(name):
    """Mended fault: funcDaltrans.calcFK(None) reached the transform through a null pointer."""
    with pytest.raises(TypeError):
        getattr(funcDaltrans, name)(None, *METHOD_ARGS[name])
    with pytest.raises(TypeError):
        getattr(funcDaltrans, name)(object(), *METHOD_ARGS[name])


def uninitialised():
    return funcDaltrans.__new__(funcDaltrans)


@pytest.mark.parametrize("name", METHODS)
def test_methods_of_an_instance_without_init_raise_type_error(name):
    """Mended fault: an instance made by __new__ alone ran the transform on unconstructed memory."""
    u = uninitialised()
    with pytest.raises(TypeError, match="not initialized"):
        getattr(u, name)(*METHOD_ARGS[name])


@pytest.mark.parametrize("name", ATTRIBUTES)
def test_attributes_of_an_instance_without_init_raise_type_error(name):
    u = uninitialised()
    with pytest.raises(TypeError, match="not initialized"):
        getattr(u, name)
    with pytest.raises(TypeError, match="not initialized"):
        setattr(u, name, [0.0, 0.0] if name in VECTOR_ATTRS else 0.0)
    prop = funcDaltrans.__dict__[name]
    with pytest.raises(TypeError):
        prop.fget(None)


def test_an_instance_without_init_can_still_be_dropped():
    u = uninitialised()
    del u
    gc.collect()
    assert funcDaltrans().BC_l == 35.0


# ---- Behaviour through the module ----

def test_fresh_calc_joint_tor_des_is_silent_and_zero(t, capfd):
    assert t.calc_joint_tor_des() is True
    ok, qP, qDotP, torP = t.get_p_des()
    assert not qDotP.any() and not torP.any()
    assert capfd.readouterr().out == ""


def test_calc_fk_changes_only_the_estimated_roll_and_pitch(t):
    before = snapshot(t)
    assert t.calcFK() is True
    after = snapshot(t)
    changed = {k for k in ATTRIBUTES if not np.array_equal(before[k], after[k])}
    assert changed == {"roll_l_est", "pitch_l_est", "roll_r_est", "pitch_r_est"}


def zero_pose():
    """Estimated pose qS = (0, 0) on both legs, cranks at 0.3401, Jacobians evaluated."""
    t = funcDaltrans()
    t.pitch_l_est = t.pitch_r_est = -0.10663
    t.calcIK()
    return t


def test_torque_view_and_limit_lines_on_native_stdout(capfd):
    t = zero_pose()
    torP = t.torP_l_ref
    t.set_s_des(ZERO4, ZERO4, [120, 0, 10, 0])
    captured = io.StringIO()
    with contextlib.redirect_stdout(captured):  # Python's own stdout sees nothing
        assert t.calc_joint_tor_des() is True
    assert captured.getvalue() == ""
    lines = capfd.readouterr().out.splitlines()
    assert len(lines) == 2
    assert lines[0].startswith("Torque1 beyond upper limit!!!  ")
    assert 59 < float(lines[0][len("Torque1 beyond upper limit!!!  "):]) < 61
    assert lines[1] == "Torque2 beyond upper limit!!!  50"
    assert list(torP) == [50.0, 50.0]
    assert list(t.torP_r_ref) == pytest.approx([5.0, 5.0], abs=0.01)


def test_nan_crank_torque_is_zeroed_and_reported(capfd):
    """Mended fault: a NaN crank torque does not reach the actuator command."""
    t = zero_pose()
    t.set_s_des(ZERO4, ZERO4, [0, 0, math.nan, 0])
    t.calc_joint_tor_des()
    assert capfd.readouterr().out == "Torque5 is not a number!!!  0\nTorque6 is not a number!!!  0\n"
    assert list(t.torP_r_ref) == [0.0, 0.0]


def test_failures_are_messages_and_false(t, capfd):
    t.set_s_des([0.4, -0.6, 0.4, 0.6], ZERO4, ZERO4)
    assert t.calcJointPosRefLeft() is False
    assert t.calcJointPosRefRight() is False
    assert t.calc_joint_pos_ref() is True
    assert capfd.readouterr().out == "ErrorID00 : Cannot solved !\n" * 4
    assert list(t.qP_l_ref) == [0, 0]


def test_near_zero_crank_angle_is_found(t, capfd):
    """Mended fault: the crank angle near zero is solved, not left at its stale value."""
    t.set_s_des([-0.49, 0.23, 0, 0], ZERO4, ZERO4)
    assert t.calcJointPosRefLeft() is True
    assert t.alpha2_l_ref == pytest.approx(-1.35e-5, abs=1e-7)
    assert capfd.readouterr().out == ""


def test_crank_angle_within_1e_8_of_zero_is_solved(t, capfd):
    """Mended fault: rounding put the cosine root just above 1 and the pose failed (ErrorID03)."""
    t.set_s_des([0, 0, -0.302115161484156, -0.0478741905598593], ZERO4, ZERO4)
    assert t.calcJointPosRefRight() is True
    assert capfd.readouterr().out == ""
    assert abs(t.alpha1_r_ref) < 1e-7 and t.qP_r_ref[0] == t.alpha1_r_ref - 0.3401


def test_nan_actuator_reading_gives_nan_joint_rates_not_zeros(t, capfd):
    """Mended fault: the NaN made the pseudo-inverse rank 0 and the rates silently zero."""
    t.set_p_est([math.nan, 0.1, 0.1, 0.1], [1, 2, 1, 2], [3, 4, 3, 4])
    t.calcFK()
    t.calcJointPosEst()
    t.calcIK()
    ok, qS, qDotS, torS = t.get_s_state()
    assert ok
    assert np.isnan(qDotS[:2]).all(), qDotS
    assert np.isfinite(qDotS[2:]).all(), qDotS
    capfd.readouterr()
    t.set_s_des(ZERO4, ZERO4, [5, 1, 5, 1])
    t.calc_joint_tor_des()
    assert capfd.readouterr().out == "Torque1 is not a number!!!  0\nTorque2 is not a number!!!  0\n"
    assert list(t.torP_l_ref) == [0.0, 0.0] and np.isfinite(t.torP_r_ref).all()


def test_no_in_window_root_fails_and_keeps_state(t, capfd):
    """Mended fault: a limb without a root in the window fails with ErrorID06."""
    t.set_s_des([0.6428, -0.271, 0, 0], ZERO4, ZERO4)
    assert t.calcJointPosRefLeft() is False
    assert capfd.readouterr().out == "ErrorID06 : !!!!!!limb1 out of range !\n"
    assert t.alpha1_l_ref == 0.3401 and t.alpha2_l_ref == 0.3401 and list(t.qP_l_ref) == [0, 0]


def test_a_control_cycle_round_trip(capfd):
    """Commanded actuator positions, fed back as measurements, give back the commanded joints."""
    t = funcDaltrans()
    qS_des = np.array([0.2, 0.1, -0.3, -0.15])
    t.set_s_des(qS_des, ZERO4, ZERO4)
    t.calc_joint_pos_ref()
    qP = t.get_p_des()[1]
    t.set_p_est(qP, ZERO4, ZERO4)
    t.calcFK()
    t.calcJointPosEst()
    t.calcIK()
    ok, qS, qDotS, torS = t.get_s_state()
    assert ok and np.abs(qS - qS_des).max() < 2.5e-4
    assert capfd.readouterr().out == ""
