import ctypes
import importlib

import pytest

from installed_brivel import MODULE, library_path


@pytest.fixture(scope='session')
def support():
    return importlib.import_module(MODULE)


@pytest.fixture(scope='session')
def libs():
    """The package's libraries, loaded by name as the module's own dependencies were."""
    class Libs:
        typesupport_c = ctypes.CDLL(str(library_path('brivel_msgs__rosidl_typesupport_c')))
        generator_c = ctypes.CDLL(str(library_path('brivel_msgs__rosidl_generator_c')))
        generator_py = ctypes.CDLL(str(library_path('brivel_msgs__rosidl_generator_py')))
    return Libs
