"""The interface types of brivel_msgs, read from brivel_msgs.def beside this module.

    MESSAGES          [(Type, snake)]: the 45 messages, in catalogue order
    SERVICES          [(Srv, snake)]: the 22 services, in catalogue order
    snake_case(name)  the Python (snake-case) name of a type name
    InterfaceType     record (kind, name, snake, key, c_name, is_service)
    all_types()       the 133 types in catalogue order: messages, then per service
                      its _Request, _Response and _Event types and the service itself
    message_types()   the 111 message-like types of all_types(), in order
    service_types()   the 22 services of all_types(), in order
    definition_files() the .msg/.srv files, relative to the package folder, in catalogue order
    generated_stems() the generators' file stems ('msg/alarm', 'srv/get_angle_act'), likewise
    figures()         the counts the libraries' interfaces follow from
    generators()      the ROS 2 generators of the outside libraries (generators.txt), in order
    library_kinds()   the libraries the package installs, brivel_msgs__<kind>: the generators'
                      and our two dispatch libraries
    unlisted()        the package's definition files the catalogue does not list, each with the
                      line that would list it and where that line goes

This is the one reader of the .def outside C: CMake (`catalogue.py cmake` prints the lists as
CMake code), the generation step and the tests all take the catalogue from here.

For GetAngleAct_Request the record is ('srv', 'GetAngleAct_Request', 'get_angle_act__request',
'srv__get_angle_act__request', 'brivel_msgs__srv__GetAngleAct_Request', False).
"""
import re
import sys
from collections import namedtuple
from pathlib import Path

PACKAGE = 'brivel_msgs'
DEF_FILE = Path(__file__).resolve().with_name('brivel_msgs.def')
GENERATORS_FILE = DEF_FILE.with_name('generators.txt')

_ENTRY = re.compile(r'^BRIVEL_(MSG|SRV)\((\w+),\s*(\w+)\)\s*$', re.MULTILINE)


def _read(path):
    entries = {'MSG': [], 'SRV': []}
    for macro, name, snake in _ENTRY.findall(path.read_text()):
        entries[macro].append((name, snake))
    return entries['MSG'], entries['SRV']


MESSAGES, SERVICES = _read(DEF_FILE)


def snake_case(name):
    """'XSensImuInit' -> 'x_sens_imu_init'; digits stay with the word before them."""
    name = re.sub(r'(?<=[a-z0-9])(?=[A-Z])', '_', name)
    name = re.sub(r'(?<=[A-Z])(?=[A-Z][a-z])', '_', name)
    return name.lower()


InterfaceType = namedtuple('InterfaceType', 'kind name snake key c_name is_service')


def _record(kind, name, snake, is_service=False):
    return InterfaceType(kind, name, snake, f'{kind}__{snake}',
                         f'{PACKAGE}__{kind}__{name}', is_service)


def all_types():
    types = [_record('msg', name, snake) for name, snake in MESSAGES]
    for srv, snake in SERVICES:
        for part in ('Request', 'Response', 'Event'):
            types.append(_record('srv', f'{srv}_{part}', f'{snake}__{part.lower()}'))
        types.append(_record('srv', srv, snake, is_service=True))
    return types


def message_types():
    return [t for t in all_types() if not t.is_service]


def service_types():
    return [t for t in all_types() if t.is_service]


def definition_files():
    return [f'msg/{name}.msg' for name, _ in MESSAGES] + [f'srv/{name}.srv' for name, _ in SERVICES]


def generated_stems():
    return [f'msg/{snake}' for _, snake in MESSAGES] + [f'srv/{snake}' for _, snake in SERVICES]


def figures():
    """What each library's interface comes to: the C library has one getter per type, the C++
    library a template and a C-linkage getter per type plus each service's two event functions,
    the Python support module five capsules per message-like type and one per service."""
    types, services = len(all_types()), len(service_types())
    return {
        'messages': len(MESSAGES),
        'services': len(SERVICES),
        'message_types': len(message_types()),
        'types': types,
        'cpp_exports': 2 * types + 2 * services,
        'capsules': 5 * len(message_types()) + services,
    }


Generator = namedtuple('Generator', 'name entry library visibility sources links')


def generators():
    """The rows of generators.txt; '-' reads as None, the comma lists as tuples."""
    rows = []
    for line in GENERATORS_FILE.read_text().splitlines():
        if not line.strip() or line.startswith('#'):
            continue
        name, entry, library, visibility, sources, links = line.split()
        rows.append(Generator(name, *(None if v == '-' else v for v in (entry, library, visibility)),
                              *(() if v == '-' else tuple(v.split(',')) for v in (sources, links))))
    return rows


def library_kinds(python=True):
    """The <kind> of every library brivel_msgs__<kind> the package installs, in build order."""
    kinds = [g.name for g in generators() if g.library and (python or g.library != 'python')]
    return kinds + ['rosidl_typesupport_c', 'rosidl_typesupport_cpp']


def unlisted(package_dir=DEF_FILE.parent.parent):
    """For each definition file in the package's msg/ and srv/ that the catalogue does not list:
    (file, the line that lists it, where that line goes)."""
    listed = {'MSG': MESSAGES, 'SRV': SERVICES}
    found = []
    for folder, macro in (('msg', 'MSG'), ('srv', 'SRV')):
        names = [name for name, _ in listed[macro]]
        for path in sorted((Path(package_dir) / folder).glob(f'*.{folder}')):
            if path.stem in names:
                continue
            line = f'BRIVEL_{macro}({path.stem}, {snake_case(path.stem)})'
            before = [entry for entry in listed[macro] if entry[0] < path.stem]
            if before:
                where = 'after BRIVEL_{}({}, {})'.format(macro, *before[-1])
            elif listed[macro]:
                where = 'before BRIVEL_{}({}, {})'.format(macro, *listed[macro][0])
            else:
                where = 'at the end'
            found.append((f'{folder}/{path.name}', line, where))
    return found


def _cmake_list(name, values):
    return f'set({name} {" ".join(values)})'


def main(argv):
    if argv != ['cmake']:
        sys.exit('usage: catalogue.py cmake')
    # A definition the catalogue does not list would be installed with no type generated for it.
    missing = unlisted()
    if missing:
        sys.exit(''.join(
            f'brivel_msgs: {file} is not in the catalogue, so no type would be built for it. Add the '
            f'line\n  {line}\nto catalogue/{DEF_FILE.name}, {where} (each kind in ascending byte '
            'order of the names).\n' for file, line, where in missing).rstrip('\n'))
    print('# Generated by catalogue.py from brivel_msgs.def.')
    print(_cmake_list('BRIVEL_MESSAGES', [name for name, _ in MESSAGES]))
    print(_cmake_list('BRIVEL_SERVICES', [name for name, _ in SERVICES]))
    print(_cmake_list('BRIVEL_DEFINITION_FILES', definition_files()))
    print(_cmake_list('BRIVEL_STEMS', generated_stems()))


if __name__ == '__main__':
    main(sys.argv[1:])
