"""The catalogue, the naming rule and the brivel_msgs definitions agree with one another."""
import os
import re
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
PKG_DIR = ROOT / 'brivel_msgs'
sys.path.insert(0, str(ROOT / 'brivel_msgs' / 'catalogue'))
import catalogue  # noqa: E402

MSG_NAMES = [name for name, _ in catalogue.MESSAGES]
SRV_NAMES = [name for name, _ in catalogue.SERVICES]


@pytest.mark.parametrize('name, snake', [
    ('Alarm', 'alarm'),
    ('XSensImuInit', 'x_sens_imu_init'),
    ('EtherCatSlaveRestart', 'ether_cat_slave_restart'),
    ('MotorStatus1', 'motor_status1'),
    ('MotorStatusMsg2', 'motor_status_msg2'),
    ('SetTsHandCtrlItem', 'set_ts_hand_ctrl_item'),
    ('ABCDef', 'abc_def'),
    ('GetHTTPResponse', 'get_http_response'),
    ('Imu2Data', 'imu2_data'),
    ('IMU', 'imu'),
])
def test_snake_case(name, snake):
    assert catalogue.snake_case(name) == snake


def test_fixed_figures():
    """The one place the package's fixed counts are written; every other test derives its counts
    from the catalogue."""
    assert catalogue.figures() == {
        'messages': 45, 'services': 22, 'message_types': 111, 'types': 133,
        'cpp_exports': 310, 'capsules': 577,
    }
    assert (len(catalogue.message_types()), len(catalogue.service_types())) == (111, 22)


@pytest.mark.parametrize('name, snake', catalogue.MESSAGES + catalogue.SERVICES)
def test_catalogue_snake_column_follows_rule(name, snake):
    assert snake == catalogue.snake_case(name)


@pytest.mark.parametrize('names', [MSG_NAMES, SRV_NAMES], ids=['msg', 'srv'])
def test_catalogue_in_ascending_byte_order(names):
    assert names == sorted(names, key=str.encode)
    assert len(set(names)) == len(names)


@pytest.mark.parametrize('name, record', [
    ('Alarm', ('msg', 'Alarm', 'alarm', 'msg__alarm', 'brivel_msgs__msg__Alarm', False)),
    ('MotorStatusMsg1', ('msg', 'MotorStatusMsg1', 'motor_status_msg1', 'msg__motor_status_msg1',
                         'brivel_msgs__msg__MotorStatusMsg1', False)),
    ('GetAngleAct_Request', ('srv', 'GetAngleAct_Request', 'get_angle_act__request',
                             'srv__get_angle_act__request',
                             'brivel_msgs__srv__GetAngleAct_Request', False)),
    ('PlanJointTraj_Response', ('srv', 'PlanJointTraj_Response', 'plan_joint_traj__response',
                                'srv__plan_joint_traj__response',
                                'brivel_msgs__srv__PlanJointTraj_Response', False)),
    ('XSensImuInit', ('srv', 'XSensImuInit', 'x_sens_imu_init', 'srv__x_sens_imu_init',
                      'brivel_msgs__srv__XSensImuInit', True)),
])
def test_type_records(name, record):
    assert tuple(next(t for t in catalogue.all_types() if t.name == name)) == record


def test_all_types_order():
    types = catalogue.all_types()
    assert [t.name for t in types[:len(MSG_NAMES)]] == MSG_NAMES
    expected = [f'{srv}{part}' for srv in SRV_NAMES
                for part in ('_Request', '_Response', '_Event', '')]
    assert [t.name for t in types[len(MSG_NAMES):]] == expected


def test_no_two_types_share_a_name():
    types = catalogue.all_types()
    for field in ('name', 'key', 'c_name'):
        assert len({getattr(t, field) for t in types}) == len(types), field
    assert len({t.snake for t in catalogue.message_types()}) == len(catalogue.message_types())


@pytest.mark.parametrize('kind, suffix, names', [
    ('msg', '.msg', MSG_NAMES), ('srv', '.srv', SRV_NAMES)], ids=['msg', 'srv'])
def test_definition_files_match_catalogue(kind, suffix, names):
    files = sorted(p.name for p in (PKG_DIR / kind).iterdir())
    assert files == sorted(name + suffix for name in names)
    listed = [f for f in catalogue.definition_files() if f.startswith(kind + '/')]
    assert listed == [f'{kind}/{name}{suffix}' for name in names]


# Definitions as the ROS 2 adapter reads them.

@pytest.fixture(scope='module')
def rosidl():
    return pytest.importorskip('rosidl_adapter.parser')


def _share_dirs():
    """The share folders of the sourced ROS 2 environment, then the interpreter's prefix."""
    prefixes = filter(None, os.environ.get('AMENT_PREFIX_PATH', '').split(os.pathsep))
    return [Path(p) / 'share' for p in prefixes] + [Path(sys.prefix) / 'share']


@pytest.fixture(scope='module')
def specs(rosidl):
    """Every message definition reachable from the package, by (package, type name)."""
    found = {}
    for name in MSG_NAMES:
        found['brivel_msgs', name] = rosidl.parse_message_file(
            'brivel_msgs', str(PKG_DIR / 'msg' / f'{name}.msg'))
    for pkg in ('builtin_interfaces', 'service_msgs'):
        for share in _share_dirs():
            for path in sorted((share / pkg / 'msg').glob('*.msg')):
                found.setdefault((pkg, path.stem), rosidl.parse_message_file(pkg, str(path)))
    return found


@pytest.fixture(scope='module')
def services(rosidl):
    return {name: rosidl.parse_service_file('brivel_msgs', str(PKG_DIR / 'srv' / f'{name}.srv'))
            for name in SRV_NAMES}


def _package_dependencies():
    return set(re.findall(r'<depend>(\w+)</depend>', (PKG_DIR / 'package.xml').read_text()))


def test_nested_types_resolve_to_declared_dependencies(specs, services):
    messages = [s for (pkg, _), s in specs.items() if pkg == 'brivel_msgs']
    parts = messages + [p for s in services.values() for p in (s.request, s.response)]
    used = set()
    for part in parts:
        for field in part.fields:
            if not field.type.is_primitive_type():
                assert (field.type.pkg_name, field.type.type) in specs, (part.msg_name, field)
                used.add(field.type.pkg_name)
    assert used - {'brivel_msgs'} <= _package_dependencies()


def test_definitions_use_every_field_kind(specs):
    fields = [f for (pkg, _), s in specs.items() if pkg == 'brivel_msgs' for f in s.fields]
    primitives = {f.type.type for f in fields if f.type.is_primitive_type()}
    assert primitives == {'bool', 'byte', 'char', 'int8', 'uint8', 'int16', 'uint16', 'int32',
                          'uint32', 'int64', 'uint64', 'float32', 'float64', 'string'}
    shapes = {
        'bounded string': any(f.type.string_upper_bound for f in fields),
        'fixed array': any(f.type.is_fixed_size_array() for f in fields),
        'sequence': any(f.type.is_array and not f.type.array_size for f in fields),
        'bounded sequence': any(f.type.is_upper_bound for f in fields),
        'nested message': any(not f.type.is_primitive_type() for f in fields),
        'default value': any(f.default_value is not None for f in fields),
        'constant': any(s.constants for (pkg, _), s in specs.items() if pkg == 'brivel_msgs'),
    }
    assert all(shapes.values()), shapes


@pytest.mark.parametrize('path', [PKG_DIR / f for f in catalogue.definition_files()],
                         ids=lambda p: p.name)
def test_definition_converts_to_idl(path, tmp_path, rosidl):
    adapter = pytest.importorskip(f'rosidl_adapter.{path.suffix[1:]}')
    idl_parser = pytest.importorskip('rosidl_parser.parser')
    definition = pytest.importorskip('rosidl_parser.definition')
    convert = adapter.convert_msg_to_idl if path.suffix == '.msg' else adapter.convert_srv_to_idl
    idl = convert(PKG_DIR, 'brivel_msgs', path.relative_to(PKG_DIR), tmp_path)
    content = idl_parser.parse_idl_file(definition.IdlLocator(tmp_path, Path(idl.name))).content
    kind = definition.Message if path.suffix == '.msg' else definition.Service
    [element] = content.get_elements_of_type(kind)
    namespaced = element.structure.namespaced_type if kind is definition.Message \
        else element.namespaced_type
    assert namespaced.namespaced_name() == ('brivel_msgs', path.parent.name, path.stem)


# Request and response members of every service, in order: 'minimal' (no member or one 8-bit
# member), 'fixed' (members of fixed size only, at least one), or one pattern per member.
SERVICE_MEMBERS = {
    'GetAngleAct': ('minimal', 'fixed'),
    'GetError': ('minimal', 'fixed'),
    'GetForceAct': ('minimal', 'fixed'),
    'GetStatus': ('minimal', 'fixed'),
    'JointSetZero': (['string[]'], 'minimal'),
    'MotorInit': (['string'], 'fixed'),
    'MotorResetPosition': ('fixed', 'minimal'),
    'MotorStart': ('fixed', 'fixed'),
    'MotorStop': ('fixed', 'fixed'),
    'Movement': ('fixed', 'minimal'),
    'PlanEefLine': (['string', 'fixed member', 'float64', 'float64'], ['8-bit', 'string']),
    'PlanEefRelLine': (['string'] + ['float64'] * 5, ['8-bit', 'string']),
    'PlanJointTraj': (['string', 'float64[]', 'float64[]', 'float64', 'float64', 'float64',
                       '32-bit'], ['8-bit', 'string']),
    'ResetMotorZeroOffset': ('fixed', 'minimal'),
    'SetAngle': ('fixed', 'minimal'),
    'SetAngleFlexible': (['string[]', 'float32[]'], 'minimal'),
    'SetClearError': ('minimal', 'minimal'),
    'SetForce': ('fixed', 'minimal'),
    'SetMotorZeroOffset': ('fixed', 'minimal'),
    'SetSpeed': ('fixed', 'minimal'),
    'VersionUpgrade': (['string'], ['string']),
    'XSensImuInit': (['string'], 'minimal'),
}
EIGHT_BIT = {'bool', 'byte', 'char', 'int8', 'uint8'}


def test_member_table_covers_every_service():
    assert sorted(SERVICE_MEMBERS) == SRV_NAMES


def _fixed_size(type_, specs):
    if type_.is_array and not type_.is_fixed_size_array():
        return False
    if type_.is_primitive_type():
        return type_.type not in ('string', 'wstring')
    return all(_fixed_size(f.type, specs) for f in specs[type_.pkg_name, type_.type].fields)


def _matches(pattern, type_, specs):
    scalar = not type_.is_array
    if pattern == '8-bit':
        return scalar and type_.type in EIGHT_BIT
    if pattern == '32-bit':
        return scalar and type_.type in ('int32', 'uint32')
    if pattern == 'fixed member':
        return (type_.is_array or not type_.is_primitive_type()) and _fixed_size(type_, specs)
    if pattern.endswith('[]'):
        # A sequence maps to std::vector only when unbounded.
        return type_.is_array and type_.array_size is None and type_.type == pattern[:-2]
    return scalar and type_.type == pattern


def _part_follows(expected, part, specs):
    types = [f.type for f in part.fields]
    if expected == 'minimal':
        return not types or (len(types) == 1 and _matches('8-bit', types[0], specs))
    if expected == 'fixed':
        return bool(types) and all(_fixed_size(t, specs) for t in types)
    return len(types) == len(expected) and all(
        _matches(p, t, specs) for p, t in zip(expected, types))


@pytest.mark.parametrize('name', SRV_NAMES)
def test_service_members_follow_table(name, services, specs):
    request, response = SERVICE_MEMBERS[name]
    service = services[name]
    assert _part_follows(request, service.request, specs), str(service.request)
    assert _part_follows(response, service.response, specs), str(service.response)
