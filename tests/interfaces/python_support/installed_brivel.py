"""Locating the installed brivel_msgs the way a user's process does: through the environment that
install/setup.sh sets (PYTHONPATH for the Python package, LD_LIBRARY_PATH for the libraries)."""
import ctypes
import importlib.util
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / 'brivel_msgs' / 'catalogue'))

MODULE = 'brivel_msgs.brivel_msgs_s__rosidl_typesupport_c'


def library_path(name):
    """The file the dynamic loader finds for lib<name>.so on LD_LIBRARY_PATH."""
    for folder in filter(None, os.environ.get('LD_LIBRARY_PATH', '').split(':')):
        path = Path(folder) / f'lib{name}.so'
        if path.exists():
            return path
    pytest.fail(f'lib{name}.so is not on LD_LIBRARY_PATH: source install/setup.sh')


def module_path():
    spec = importlib.util.find_spec(MODULE)
    if spec is None:
        pytest.fail(f'{MODULE} is not on PYTHONPATH: source install/setup.sh')
    return Path(spec.origin)


def address(library, name):
    return ctypes.cast(getattr(library, name), ctypes.c_void_p).value
