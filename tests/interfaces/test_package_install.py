"""What `make build` installs for brivel_msgs is a ROS 2 package and nothing more: the resource
index lists every interface of the catalogue, the CMake configuration exports the package's
libraries under the brivel_msgs:: namespace, the checked-fields hook is there for colcon too, and
no test program is installed."""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
INSTALL = ROOT / 'install'
sys.path.insert(0, str(ROOT / 'brivel_msgs' / 'catalogue'))
import catalogue  # noqa: E402

LIBRARY_KINDS = ('rosidl_generator_c', 'rosidl_generator_cpp', 'rosidl_typesupport_fastrtps_c',
                 'rosidl_typesupport_fastrtps_cpp', 'rosidl_typesupport_introspection_c',
                 'rosidl_typesupport_introspection_cpp', 'rosidl_typesupport_c',
                 'rosidl_typesupport_cpp', 'rosidl_generator_py')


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


def test_checked_fields_hook_for_colcon_and_for_sh():
    environment = INSTALL / 'share' / 'brivel_msgs' / 'environment'
    assert (environment / 'brivel_msgs_check_fields.dsv').read_text().strip() == \
        'set-if-unset;ROS_PYTHON_CHECK_FIELDS;1'
    assert 'share/brivel_msgs/environment/brivel_msgs_check_fields.sh' in \
        (INSTALL / 'share' / 'brivel_msgs' / 'local_setup.sh').read_text()


def test_no_program_is_installed():
    lib = INSTALL / 'lib'
    assert not (INSTALL / 'bin').exists()
    assert {p.name for p in lib.iterdir() if p.is_dir()} == \
        {f'python{sys.version_info[0]}.{sys.version_info[1]}'}
    strays = [p.name for p in lib.iterdir() if p.is_file() and not p.name.endswith('.so')]
    assert strays == []
