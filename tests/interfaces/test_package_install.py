"""What `make build` installs for brivel_msgs is a ROS 2 package and nothing more: the resource
index lists every interface of the catalogue, the CMake configuration exports the package's
libraries under the brivel_msgs:: namespace and what an interface package nesting its types reads,
the checked-fields hook is there for colcon too, and no test program is installed. The package's
manifest names what the generator table and the runtime lookup use."""
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
INSTALL = ROOT / 'install'
sys.path.insert(0, str(ROOT / 'brivel_msgs' / 'catalogue'))
import catalogue  # noqa: E402

LIBRARY_KINDS = ('rosidl_generator_c', 'rosidl_generator_cpp', 'rosidl_typesupport_fastrtps_c',
                 'rosidl_typesupport_fastrtps_cpp', 'rosidl_typesupport_introspection_c',
                 'rosidl_typesupport_introspection_cpp', 'rosidl_typesupport_c',
                 'rosidl_typesupport_cpp', 'rosidl_generator_py')
CMAKE = INSTALL / 'share' / 'brivel_msgs' / 'cmake'


def test_resource_index_lists_every_interface():
    index = INSTALL / 'share' / 'ament_index' / 'resource_index'
    assert (index / 'packages' / 'brivel_msgs').is_file()
    listed = (index / 'rosidl_interfaces' / 'brivel_msgs').read_text().split()
    expected = []
    for definition in catalogue.definition_files():
        expected += [re.sub(r'\.(msg|srv)$', '.idl', definition), definition]
    assert listed == expected
    for path in listed:
        assert (INSTALL / 'share' / 'brivel_msgs' / path).is_file(), path


def test_cmake_configuration_exports_the_libraries():
    cmake = INSTALL / 'share' / 'brivel_msgs' / 'cmake'
    assert (cmake / 'brivel_msgsConfig.cmake').is_file()
    exported = re.findall(r'add_library\((\S+) ',
                          (cmake / 'export_brivel_msgsExport.cmake').read_text())
    assert sorted(exported) == sorted(f'brivel_msgs::brivel_msgs__{k}' for k in LIBRARY_KINDS)


PROBE = """cmake_minimum_required(VERSION 3.22)
project(probe LANGUAGES C CXX)
find_package(brivel_msgs REQUIRED)
get_cmake_property(names VARIABLES)
foreach(name IN LISTS names)
  if(name MATCHES "^brivel_msgs_(IDL_FILES|INTERFACE_FILES|TARGETS__.*)$")
    message(STATUS "${name}=${${name}}")
  endif()
endforeach()
"""


def exported_variables(prefix, folder):
    """What find_package(brivel_msgs) of the installed package leaves set in a project, with
    prefix's setup.sh sourced for the runtime."""
    (folder / 'CMakeLists.txt').write_text(PROBE)
    run = subprocess.run(['sh', '-c', f'. "{prefix}/setup.sh" && cmake -S "{folder}" '
                          f'-B "{folder}/build" -Dbrivel_msgs_DIR="{CMAKE}"'],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    return dict(line[3:].split('=', 1) for line in run.stdout.splitlines()
                if line.startswith('-- brivel_msgs_'))


def test_configuration_gives_what_interface_packages_read(tmp_path):
    """rosidl_generate_interfaces(... DEPENDENCIES brivel_msgs) reads the definitions as IDL,
    relative to share/brivel_msgs, and one variable per generator with its library."""
    variables = exported_variables(INSTALL, tmp_path)
    idl = [re.sub(r'\.(msg|srv)$', '.idl', d) for d in catalogue.definition_files()]
    assert variables.pop('brivel_msgs_IDL_FILES').split(';') == idl
    assert variables.pop('brivel_msgs_INTERFACE_FILES').split(';') == \
        catalogue.definition_files()
    for path in idl:
        assert (INSTALL / 'share' / 'brivel_msgs' / path).is_file(), path
    assert variables == {f'brivel_msgs_TARGETS__{k}': f'brivel_msgs::brivel_msgs__{k}'
                         for k in LIBRARY_KINDS}


def test_manifest_names_every_generator_and_runtime_package():
    """package.xml against the generator table and the runtime lookup: the generators that are
    not also runtime packages are build dependencies, the runtime packages full ones."""
    manifest = ElementTree.parse(ROOT / 'brivel_msgs' / 'package.xml').getroot()
    cmake = (ROOT / 'brivel_msgs' / 'cmake' / 'runtime.cmake').read_text()
    listed = re.search(r'set\(BRIVEL_RUNTIME_PACKAGES ([^)]*)\)', cmake).group(1).split()
    dependencies = re.search(r'set\(BRIVEL_INTERFACE_DEPENDENCIES ([^)]*)\)', cmake).group(1)
    runtime = [p for p in listed if not p.startswith('$')] + dependencies.split()
    assert [e.text for e in manifest.findall('depend')] == runtime
    assert [e.text for e in manifest.findall('build_depend')] == \
        [g.name for g in catalogue.generators() if g.name not in runtime]


def test_checked_fields_hook_for_colcon_and_for_sh():
    environment = INSTALL / 'share' / 'brivel_msgs' / 'environment'
    assert (environment / 'brivel_msgs_check_fields.dsv').read_text().strip() == \
        'set-if-unset;ROS_PYTHON_CHECK_FIELDS;1'
    assert 'share/brivel_msgs/environment/brivel_msgs_check_fields.sh' in \
        (INSTALL / 'share' / 'brivel_msgs' / 'local_setup.sh').read_text()


def test_no_program_is_installed():
    """Nothing but brivel_ankle's node, where a workspace's PATH and `ros2 run` find it."""
    lib = INSTALL / 'lib'
    node = ['ankle_state_publisher']
    assert sorted(p.name for p in (INSTALL / 'bin').iterdir()) == node
    assert sorted(p.name for p in (lib / 'brivel_ankle').iterdir()) == node
    assert {p.name for p in lib.iterdir() if p.is_dir()} == \
        {f'python{sys.version_info[0]}.{sys.version_info[1]}', 'brivel_ankle'}
    strays = [p.name for p in lib.iterdir() if p.is_file() and not p.name.endswith('.so')]
    assert strays == []
