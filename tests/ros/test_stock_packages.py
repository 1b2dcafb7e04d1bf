"""Packages that know nothing of brivel_msgs build against each runtime as they would against
/opt/ros/jazzy: stock_msgs (rosidl_generate_interfaces() over a message nesting
builtin_interfaces/Time, a bounded sequence of it and a service) and stock_reader (C programs on
stock_msgs's C structures and its introspection type support, and on rcl). The wheels' CMake files
name include folders of the machine that built them, and their rcl needs libpython, which nothing
links for a program that is not Python; the runtime's set-up points the files at this machine's
folders and lets rcl::rcl bring libpython, so neither package carries a workaround (the workspace
fixture builds both)."""
import os
import re
import subprocess

from workspaces import TEST_PACKAGES


def test_stock_packages_carry_no_workaround():
    for name in ('stock_msgs', 'stock_reader'):
        cmake = (TEST_PACKAGES[name] / 'CMakeLists.txt').read_text()
        assert 'brivel' not in cmake, f'{name} refers to brivel: it is no longer a stock package'


def test_stock_c_program_reads_its_interface(workspace):
    setup = workspace.root / 'install' / 'setup.sh'
    run = subprocess.run(['env', '-i', 'sh', '-c', f'. "{setup}" && "$1"', 'sh',
                          workspace.program('stock_reader', 'stock_reader')],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr[-3000:]
    members = [line.split()[1] for line in run.stdout.splitlines() if line.startswith('member ')]
    assert members == ['stamp', 'sensor', 'values'], run.stdout
    assert 'member values 2 3' in run.stdout, run.stdout  # FLOAT64 (field_types.h), three of them
    readings = [line for line in run.stdout.splitlines() if line.startswith('reading ')]
    assert readings == ['reading left 10 0.5', 'reading right 11 1'], run.stdout


def test_stock_c_node_on_rcl(workspace):
    """A C program linking rcl::rcl alone publishes Readings and takes them back through the
    middleware, run from a shell that knows nothing but the workspace's setup."""
    setup = workspace.root / 'install' / 'setup.sh'
    topic = f'/stock_echo_{os.getpid()}'
    run = subprocess.run(['env', '-i', 'ROS_DOMAIN_ID=66', 'ROS_AUTOMATIC_DISCOVERY_RANGE=LOCALHOST',
                          'sh', '-c', f'. "{setup}" && "$1" "$2"', 'sh',
                          workspace.program('stock_reader', 'stock_echo'), topic],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr[-3000:]
    assert run.stdout.splitlines() == ['node /stock_echo', f'topic {topic}', 'took knee 42 2.5',
                                       'shut down'], run.stdout


def needed(binary):
    out = subprocess.run(['readelf', '-d', str(binary)], check=True, capture_output=True,
                         text=True).stdout
    return re.findall(r'\(NEEDED\)\s+Shared library: \[(.+)\]', out)


def test_libpython_comes_with_rcl_programs_only(workspace):
    """A program on rcl needs libpython (the wheels' rcl does); no library the workspace
    installs does: Python processes load those, and must keep their one interpreter."""
    def python(binary):
        return any(name.startswith('libpython') for name in needed(binary))

    assert python(workspace.program('stock_reader', 'stock_echo'))
    install = workspace.root / 'install'
    libraries = [f for f in install.rglob('*.so') if f.is_file() and not f.is_symlink()]
    assert len(libraries) > 20, libraries  # the interface packages' and brivel_msgs's
    assert [f for f in libraries if python(f)] == []


def test_stock_interface_in_python(workspace):
    probe = ('from stock_msgs.msg import Reading, Readings\n'
             'from rclpy.serialization import deserialize_message, serialize_message\n'
             'r = Readings(readings=[Reading(sensor="left", values=[1.0, 2.0, 3.0])])\n'
             'back = deserialize_message(serialize_message(r), Readings)\n'
             'print(back.readings[0].sensor, [float(v) for v in back.readings[0].values])\n')
    setup = workspace.root / 'install' / 'setup.sh'
    run = subprocess.run(['env', '-i', 'sh', '-c', f'. "{setup}" && python3 -c "$1"', 'sh', probe],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr[-3000:]
    assert run.stdout.split() == ['left', '[1.0,', '2.0,', '3.0]'], run.stdout
