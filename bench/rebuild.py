#!/usr/bin/env python3
"""How long brivel_msgs takes to build again after the edits of a working day, beside a stock
interface package of the same size.

A colcon workspace under build-bench/rebuild/ holds a copy of brivel_msgs and bench_msgs, a
package of 45 messages and 22 services (five fields a message, two a request and two a response,
some messages nesting others, the field types brivel_msgs uses), built as the ROS 2 tutorials
build one, with rosidl_generate_interfaces(). Each package in turn, with the project's runtime
sourced, Ninja, and neither a compiler cache nor the generators' cache: a clean build, then the
build after touching one definition (no change of content), after adding a field to one message
that nothing nests, and after adding a message. Prints a Markdown table of the seconds each build
took and the objects it compiled (ninja's "Building ... object" lines).

Usage: bench/rebuild.py [--packages brivel_msgs bench_msgs]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
AREA = ROOT / 'build-bench' / 'rebuild'
FIELDS = ['builtin_interfaces/Time stamp', 'uint8 mode', 'float32 value', 'float64 position',
          'uint16 id', 'bool enabled', 'string<=32 name', 'uint32 count']
EDITED = {'brivel_msgs': 'PowerLightCtrl', 'bench_msgs': 'Bench43'}  # nested by no other type
ADDED = 'FootContact'


def bench_package(folder):
    """bench_msgs: 45 messages Bench00..Bench44 and 22 services Call00..Call21."""
    (folder / 'msg').mkdir(parents=True)
    (folder / 'srv').mkdir()
    names = []
    for i in range(45):
        fields = [FIELDS[(i + k) % len(FIELDS)] for k in range(5)]
        if i % 6 == 5:
            fields.append(f'Bench{i - 1:02d} previous')
        if i % 9 == 8:
            fields.append(f'Bench{i - 2:02d}[<=16] items')
        (folder / 'msg' / f'Bench{i:02d}.msg').write_text('\n'.join(fields) + '\n')
        names.append(f'msg/Bench{i:02d}.msg')
    for i in range(22):
        (folder / 'srv' / f'Call{i:02d}.srv').write_text(
            'uint16 id\nfloat64 value\n---\nbool ok\nstring<=64 message\n')
        names.append(f'srv/Call{i:02d}.srv')
    (folder / 'CMakeLists.txt').write_text(
        'cmake_minimum_required(VERSION 3.22)\nproject(bench_msgs)\n'
        'find_package(ament_cmake REQUIRED)\nfind_package(rosidl_default_generators REQUIRED)\n'
        'find_package(builtin_interfaces REQUIRED)\n'
        'rosidl_generate_interfaces(${PROJECT_NAME}\n  ' + '\n  '.join(names) +
        '\n  DEPENDENCIES builtin_interfaces)\nament_package()\n')
    (folder / 'package.xml').write_text(
        '<?xml version="1.0"?>\n<package format="3">\n  <name>bench_msgs</name>\n'
        '  <version>0.0.0</version>\n  <description>Rebuild benchmark</description>\n'
        '  <maintainer email="nobody@example.com">nobody</maintainer>\n'
        '  <license>Apache-2.0</license>\n  <buildtool_depend>ament_cmake</buildtool_depend>\n'
        '  <buildtool_depend>rosidl_default_generators</buildtool_depend>\n'
        '  <depend>builtin_interfaces</depend>\n'
        '  <member_of_group>rosidl_interface_packages</member_of_group>\n'
        '  <export><build_type>ament_cmake</build_type></export>\n</package>\n')


def add_message(package, folder):
    (folder / 'msg' / f'{ADDED}.msg').write_text('builtin_interfaces/Time stamp\nbool contact\n'
                                                 'float64 force\n')
    if package == 'bench_msgs':
        cmake = folder / 'CMakeLists.txt'
        cmake.write_text(cmake.read_text().replace('  msg/Bench00.msg', f'  msg/{ADDED}.msg\n  msg/Bench00.msg'))
    else:  # the line its configure asks for, where it says
        catalogue = folder / 'catalogue' / 'brivel_msgs.def'
        text = catalogue.read_text()
        after = 'BRIVEL_MSG(ExceptionArray, exception_array)\n'
        catalogue.write_text(text.replace(after, after + 'BRIVEL_MSG(FootContact, foot_contact)\n'))


def environment():
    script = f'. "{ROOT / ".venv" / "setup.sh"}" && env -0'
    keep = {k: v for k, v in os.environ.items()
            if not k.startswith(('AMENT_', 'COLCON_', 'ROS_', 'RMW_', 'CMAKE_', 'CCACHE_'))
            and k not in ('LD_LIBRARY_PATH', 'PYTHONPATH', 'VIRTUAL_ENV')}
    out = subprocess.run(['sh', '-c', script], env=keep, check=True, capture_output=True).stdout
    env = dict(line.split('=', 1) for line in out.decode().split('\0') if '=' in line)
    env.update(CCACHE_DISABLE='1', BRIVEL_GENERATE_CACHE='off')
    return env


def build(ws, package, env):
    start = time.monotonic()
    run = subprocess.run(['colcon', 'build', '--packages-select', package,
                          '--event-handlers', 'console_direct+', '--cmake-args', '-G', 'Ninja',
                          '-DCMAKE_BUILD_TYPE=Release'],
                         cwd=ws, env=env, capture_output=True, text=True)
    seconds = time.monotonic() - start
    if run.returncode != 0:
        sys.exit(f'{package}: build failed\n{run.stdout[-4000:]}{run.stderr[-4000:]}')
    objects = len(re.findall(r'Building (?:C|CXX) object', run.stdout))
    return seconds, objects


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--packages', nargs='+', default=['brivel_msgs', 'bench_msgs'],
                        choices=['brivel_msgs', 'bench_msgs'])
    args = parser.parse_args()
    env = environment()
    rows = []
    for package in args.packages:
        ws = AREA / package
        shutil.rmtree(ws, ignore_errors=True)
        folder = ws / 'src' / package
        if package == 'brivel_msgs':
            shutil.copytree(ROOT / 'brivel_msgs', folder,
                            ignore=shutil.ignore_patterns('__pycache__'))
        else:
            bench_package(folder)
        edited = folder / 'msg' / f'{EDITED[package]}.msg'
        steps = [('clean build', lambda: None),
                 ('touch one definition', lambda: os.utime(sorted((folder / 'msg').glob('*.msg'))[0])),
                 ('add a field to one message', lambda: edited.write_text(edited.read_text() + 'uint8 added\n')),
                 ('add a message', lambda: add_message(package, folder))]
        for name, edit in steps:
            edit()
            seconds, objects = build(ws, package, env)
            rows.append((package, name, seconds, objects))
            print(f'{package:12} {name:28} {seconds:7.1f} s {objects:4d} objects', flush=True)
    print('\n| package | build | seconds | objects compiled |\n|---|---|---:|---:|')
    for package, name, seconds, objects in rows:
        print(f'| `{package}` | {name} | {seconds:.0f} | {objects} |')


if __name__ == '__main__':
    main()
