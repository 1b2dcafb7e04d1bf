"""The interface types of brivel_msgs, read from brivel_msgs.def beside this module.

    MESSAGES          [(Type, snake)]: the 45 messages, in catalogue order
    SERVICES          [(Srv, snake)]: the 22 services, in catalogue order
    snake_case(name)  the Python (snake-case) name of a type name
    InterfaceType     record (kind, name, snake, key, c_name, is_service)
    all_types()       the 133 types in catalogue order: messages, then per service
                      its _Request, _Response and _Event types and the service itself
    message_types()   the 111 message-like types of all_types(), in order
    service_types()   the 22 services of all_types(), in order

For GetAngleAct_Request the record is ('srv', 'GetAngleAct_Request', 'get_angle_act__request',
'srv__get_angle_act__request', 'brivel_msgs__srv__GetAngleAct_Request', False).
"""
import re
from collections import namedtuple
from pathlib import Path

PACKAGE = 'brivel_msgs'
DEF_FILE = Path(__file__).resolve().with_name('brivel_msgs.def')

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
