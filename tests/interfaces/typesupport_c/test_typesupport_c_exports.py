"""The installed C dispatch library exports exactly its getters (one per type), needs exactly its two
libraries (and at most the C library), and has every import bound at load."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / 'brivel_msgs' / 'catalogue'))
import catalogue  # noqa: E402


def installed_library():
    for folder in filter(None, os.environ.get('LD_LIBRARY_PATH', '').split(':')):
        path = Path(folder) / 'libbrivel_msgs__rosidl_typesupport_c.so'
        if path.exists():
            return path
    pytest.fail('libbrivel_msgs__rosidl_typesupport_c.so is not on LD_LIBRARY_PATH: '
                'source install/setup.sh')


def dynamic(path):
    return subprocess.run(['readelf', '-d', str(path)], check=True, capture_output=True,
                          text=True).stdout


def test_exports_exactly_the_getters_and_no_data():
    out = subprocess.run(['nm', '-D', '--defined-only', str(installed_library())], check=True,
                         capture_output=True, text=True).stdout
    symbols = {name: kind for _, kind, name in map(str.split, out.splitlines())}
    expected = {
        f'rosidl_typesupport_c__get_{"service" if t.is_service else "message"}'
        f'_type_support_handle__{t.c_name}' for t in catalogue.all_types()}
    assert len(expected) == catalogue.figures()['types']
    assert set(symbols) == expected
    assert set(symbols.values()) == {'T'}


def test_needs_the_message_library_and_rosidl_typesupport_c_bound_now():
    text = dynamic(installed_library())
    needed = set(re.findall(r'\(NEEDED\).*\[(.+)\]', text))
    assert needed - {'libc.so.6'} == {'libbrivel_msgs__rosidl_generator_c.so',
                                      'librosidl_typesupport_c.so'}
    assert re.search(r'\(FLAGS\)\s.*\bBIND_NOW\b', text) or \
        re.search(r'\(FLAGS_1\)\s.*\bNOW\b', text)
    assert re.search(r'\(SONAME\).*\[libbrivel_msgs__rosidl_typesupport_c\.so\]', text)
