"""The installed support module exports exactly its init and registration functions, needs
exactly its three libraries and not libpython, and finds them from where it is installed."""
import os
import re
import subprocess
from pathlib import Path

from installed_brivel import library_path, module_path  # also puts the catalogue on sys.path
import catalogue  # noqa: I100


def test_exports_init_and_133_registrations():
    out = subprocess.run(['nm', '-D', '--defined-only', str(module_path())], check=True,
                         capture_output=True, text=True).stdout
    symbols = {name: kind for _, kind, name in map(str.split, out.splitlines())}
    expected = {'PyInit_brivel_msgs_s__rosidl_typesupport_c'} | {
        f'_register_{"srv" if t.is_service else "msg"}_type__{t.key}'
        for t in catalogue.all_types()}
    assert len(expected) == 134
    assert set(symbols) == expected
    assert set(symbols.values()) == {'T'}


def test_needs_its_three_libraries_found_beside_the_install():
    text = subprocess.run(['readelf', '-d', str(module_path())], check=True,
                          capture_output=True, text=True).stdout
    needed = set(re.findall(r'\(NEEDED\).*\[(.+)\]', text))
    assert needed - {'libc.so.6'} == {'libbrivel_msgs__rosidl_generator_py.so',
                                      'libbrivel_msgs__rosidl_typesupport_c.so',
                                      'libbrivel_msgs__rosidl_generator_c.so'}
    # Without LD_LIBRARY_PATH the loader takes them from the module's run path.
    runpath = re.search(r'\((?:RUNPATH|RPATH)\).*\[(.+)\]', text).group(1)
    folders = [Path(f.replace('$ORIGIN', str(module_path().parent))) for f in runpath.split(':')]
    for lib in needed - {'libc.so.6'}:
        found = next((f / lib for f in folders if (f / lib).exists()), None)
        assert found and os.path.samefile(found, library_path(lib[3:-3])), lib
