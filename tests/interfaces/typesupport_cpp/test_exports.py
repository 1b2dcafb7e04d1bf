"""libbrivel_msgs__rosidl_typesupport_cpp exports exactly the getters and event functions of the
catalogue's types and needs exactly its own dependencies.

The library is the one named by BRIVEL_TYPESUPPORT_CPP_LIBRARY (set by ctest to the build tree's),
otherwise the first one on LD_LIBRARY_PATH (install/lib once install/setup.sh is sourced).
"""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / 'brivel_msgs' / 'catalogue'))
import catalogue  # noqa: E402

LIBRARY_NAME = 'libbrivel_msgs__rosidl_typesupport_cpp.so'
ALLOCATOR = 'std::allocator<void>'


def _library():
    named = os.environ.get('BRIVEL_TYPESUPPORT_CPP_LIBRARY')
    if named:
        return Path(named)
    for folder in filter(None, os.environ.get('LD_LIBRARY_PATH', '').split(':')):
        candidate = Path(folder) / LIBRARY_NAME
        if candidate.exists():
            return candidate
    pytest.skip(f'{LIBRARY_NAME} is neither named nor on LD_LIBRARY_PATH')


@pytest.fixture(scope='module')
def library():
    return _library()


def _demangled(name):
    """c++filt spells closing template brackets as '> >'; compare them as C++17 writes them."""
    return re.sub(r'\s+>', '>', name)


def _run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def _expected_exports():
    expected = set()
    for t in catalogue.all_types():
        if t.is_service:
            srv = f'brivel_msgs::srv::{t.name}'
            expected |= {
                f'rosidl_typesupport_cpp__get_service_type_support_handle__{t.c_name}',
                f'rosidl_service_type_support_t const* '
                f'rosidl_typesupport_cpp::get_service_type_support_handle<{srv}>()',
                f'void* rosidl_typesupport_cpp::service_create_event_message<{srv}>('
                f'rosidl_service_introspection_info_s const*, rcutils_allocator_s*, '
                f'void const*, void const*)',
                f'bool rosidl_typesupport_cpp::service_destroy_event_message<{srv}>('
                f'void*, rcutils_allocator_s*)',
            }
        else:
            cpp = f'brivel_msgs::{t.kind}::{t.name}_<{ALLOCATOR}>'
            expected |= {
                f'rosidl_typesupport_cpp__get_message_type_support_handle__{t.c_name}',
                f'rosidl_message_type_support_t const* '
                f'rosidl_typesupport_cpp::get_message_type_support_handle<{cpp}>()',
            }
    return expected


def test_exports_exactly_the_catalogues_functions(library):
    lines = _run('nm', '-D', '--defined-only', '-C', str(library)).splitlines()
    symbols = [line.split(None, 2) for line in lines]
    assert {kind for _, kind, _ in symbols} == {'T'}, 'only functions, no data'
    names = [_demangled(name) for _, _, name in symbols]
    expected = _expected_exports()
    assert len(names) == len(set(names)) == len(expected) == catalogue.figures()['cpp_exports']
    assert set(names) == expected


def test_needs_only_its_own_dependencies(library):
    dynamic = _run('readelf', '-d', str(library))
    needed = set(re.findall(r'\(NEEDED\)\s+Shared library: \[(.+?)\]', dynamic))
    ours = {'libbrivel_msgs__rosidl_generator_c.so', 'librosidl_typesupport_cpp.so'}
    runtime = {'libstdc++.so.6', 'libgcc_s.so.1', 'libc.so.6', 'libm.so.6'}
    assert ours <= needed
    assert needed - ours <= runtime, 'nothing beyond the C and C++ runtime'
    assert re.search(r'\(SONAME\)\s+Library soname: \[' + re.escape(LIBRARY_NAME) + r'\]', dynamic)
    assert re.search(r'\(FLAGS\)\s+BIND_NOW', dynamic), 'every import bound at load'
