"""Messages whose every field holds a non-default value, built from the classes' own field
descriptions, and a plain (JSON-able) form of any message for comparing across processes.

    message_class('msg', 'MotorStatus')     the generated class (also 'srv', 'PlanJointTraj')
    fill(cls, seed)                          an instance of cls; other seeds give other values
    to_plain(msg)                            nested dicts and lists of Python scalars
    first_difference(expected, got)          'status[2].name: expected ..., got ...' or None
    default_paths(cls, plain)                leaf paths of plain that still hold what cls() holds
"""
import importlib
import math
import sys
from pathlib import Path

from rosidl_parser.definition import (AbstractGenericString, AbstractNestedType,
                                      Array, BasicType, BoundedSequence,
                                      NamespacedType)

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / 'brivel_msgs' / 'catalogue'))
import catalogue  # noqa: E402

MESSAGE_NAMES = [name for name, _ in catalogue.MESSAGES]
SERVICE_NAMES = [name for name, _ in catalogue.SERVICES]
SNAKE = dict(catalogue.MESSAGES + catalogue.SERVICES)

# The event types of ServiceEventInfo, in the order the runtime numbers them.
REQUEST_SENT, REQUEST_RECEIVED, RESPONSE_SENT, RESPONSE_RECEIVED = range(4)

_INT_RANGES = {
    'int8': (-2**7, 2**7 - 1), 'uint8': (0, 2**8 - 1),
    'int16': (-2**15, 2**15 - 1), 'uint16': (0, 2**16 - 1),
    'int32': (-2**31, 2**31 - 1), 'uint32': (0, 2**32 - 1),
    'int64': (-2**63, 2**63 - 1), 'uint64': (0, 2**64 - 1),
}
# Unbounded sequences get a few elements more than the seed, so each message has its own length.
_UNBOUNDED_LENGTH = 3


def message_class(kind, name):
    return getattr(importlib.import_module(f'brivel_msgs.{kind}'), name)


def _class_of(namespaced):
    module = importlib.import_module('.'.join(namespaced.namespaces))
    return getattr(module, namespaced.name)


class _Counter:
    """Hands every leaf its own number, so a swapped or shifted field shows."""

    def __init__(self, seed):
        self.n = 997 * seed

    def __call__(self):
        self.n += 1
        return self.n


def _basic(typename, n):
    if typename == 'boolean':
        return True
    if typename == 'octet':
        return bytes([n % 255 + 1])
    if typename == 'char':
        return n % 126 + 1
    if typename in ('float', 'double', 'long double'):
        sign = -1.0 if n % 2 else 1.0
        if typename == 'float':
            return sign * ((n % 4096) + 0.25)  # exact in 32 bits
        return sign * (n + 1.0 / 3.0)  # needs all 64 bits
    lo, _ = _INT_RANGES[typename]
    # Large magnitudes for wide types, so a narrowed field cannot pass.
    bits = int(typename.lstrip('uint'))
    value = {8: n % 100 + 1, 16: n % 10000 + 1, 32: 2**20 + n, 64: 2**40 + n}[bits]
    return -value if lo < 0 and n % 2 else value


def _string(bound, n, name):
    text = f'{name}-{n}' if bound is not None else f'{name} #{n}: reading \u00b0C, ok'
    if bound is not None:
        text = text[max(0, len(text) - bound):]
    return text


def _leaf(slot, n, name, default):
    """A scalar or string unlike `default`, which the definition may have set to anything."""
    if isinstance(slot, BasicType) and slot.typename == 'boolean':
        return not default if default is not None else True
    for _ in range(3):
        if isinstance(slot, BasicType):
            value = _basic(slot.typename, n())
        else:
            bound = slot.maximum_size if slot.has_maximum_size() else None
            value = _string(bound, n(), name)
        if value != default:
            break
    return value


def _value(slot, n, name, seed, default=None):
    """A non-default value for one slot of type `slot`; `n` draws the next leaf number."""
    if isinstance(slot, (BasicType, AbstractGenericString)):
        return _leaf(slot, n, name, default)
    if isinstance(slot, NamespacedType):
        return _fill(_class_of(slot), n, seed)
    if isinstance(slot, AbstractNestedType):
        if isinstance(slot, Array):
            length = slot.size
        elif isinstance(slot, BoundedSequence):
            length = max(1, slot.maximum_size - seed)
        else:
            length = _UNBOUNDED_LENGTH + seed
        defaults = list(default) if default is not None else []
        return [_value(slot.value_type, n, f'{name}{i}', seed,
                       defaults[i] if i < len(defaults) else None) for i in range(length)]
    raise TypeError(f'no value for slot type {slot!r} of {name}')


def _fill(cls, n, seed):
    msg = cls()
    for (name, _), slot in zip(cls.get_fields_and_field_types().items(), cls.SLOT_TYPES):
        setattr(msg, name, _value(slot, n, name, seed, getattr(msg, name)))
    return msg


def fill(cls, seed=0):
    return _fill(cls, _Counter(seed), seed)


def to_plain(value):
    if hasattr(value, 'get_fields_and_field_types'):
        return {name: to_plain(getattr(value, name))
                for name in value.get_fields_and_field_types()}
    if hasattr(value, 'tolist'):  # numpy arrays and scalars, array.array
        return to_plain(value.tolist())
    if isinstance(value, (list, tuple)):
        return [to_plain(v) for v in value]
    if isinstance(value, bytes):
        return list(value)
    if isinstance(value, float) and math.isnan(value):
        return 'nan'
    return value


def first_difference(expected, got, path=''):
    """The first place where two plain values differ, as 'path: expected X, got Y', or None."""
    if isinstance(expected, dict) and isinstance(got, dict):
        if list(expected) != list(got):
            return f'{path or "."}: fields {list(expected)} expected, got {list(got)}'
        for key in expected:
            diff = first_difference(expected[key], got[key], f'{path}.{key}' if path else key)
            if diff:
                return diff
        return None
    if isinstance(expected, list) and isinstance(got, list):
        if len(expected) != len(got):
            return f'{path}: {len(expected)} elements expected, got {len(got)}'
        for i, (e, g) in enumerate(zip(expected, got)):
            diff = first_difference(e, g, f'{path}[{i}]')
            if diff:
                return diff
        return None
    if type(expected) is not type(got) and not (
            isinstance(expected, (int, float)) and isinstance(got, (int, float))
            and not isinstance(expected, bool) and not isinstance(got, bool)):
        return f'{path}: expected {expected!r}, got {got!r}'
    if expected != got:
        return f'{path}: expected {expected!r}, got {got!r}'
    return None


def _zero(slot):
    if isinstance(slot, BasicType):
        return to_plain({'boolean': False, 'octet': b'\0', 'float': 0.0, 'double': 0.0,
                         'long double': 0.0}.get(slot.typename, 0))
    if isinstance(slot, AbstractGenericString):
        return ''
    return to_plain(_class_of(slot)())


def _default_paths(slot, plain, default, path):
    if isinstance(slot, NamespacedType):
        return _message_default_paths(_class_of(slot), plain, default, path)
    if isinstance(slot, AbstractNestedType):
        if not plain:
            return [path]
        found = []
        for i, element in enumerate(plain):
            element_default = default[i] if i < len(default) else _zero(slot.value_type)
            found += _default_paths(slot.value_type, element, element_default, f'{path}[{i}]')
        return found
    return [path] if plain == default else []


def _message_default_paths(cls, plain, default, path):
    found = []
    for (name, _), slot in zip(cls.get_fields_and_field_types().items(), cls.SLOT_TYPES):
        found += _default_paths(slot, plain[name], default[name],
                                f'{path}.{name}' if path else name)
    return found


def default_paths(cls, plain):
    """Leaf paths of the plain form of a cls where it still holds what cls() holds."""
    return _message_default_paths(cls, plain, to_plain(cls()), '')
