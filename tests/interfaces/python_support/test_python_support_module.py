"""The capsules of brivel_msgs_s__rosidl_typesupport_c against the libraries they come from."""
import ctypes
import os
import types

import pytest

from installed_brivel import address, module_path  # also puts the catalogue on sys.path
import catalogue  # noqa: I100

MESSAGE_TYPES = catalogue.message_types()
SERVICES = catalogue.service_types()
CAPSULE_KINDS = ('create_ros_message', 'destroy_ros_message', 'convert_from_py', 'convert_to_py',
                 'type_support')

api = ctypes.pythonapi
api.PyCapsule_GetPointer.restype = ctypes.c_void_p
api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
api.PyCapsule_GetName.restype = ctypes.c_char_p
api.PyCapsule_GetName.argtypes = [ctypes.py_object]
api.PyCapsule_GetDestructor.restype = ctypes.c_void_p
api.PyCapsule_GetDestructor.argtypes = [ctypes.py_object]
api.PyCapsule_IsValid.argtypes = [ctypes.py_object, ctypes.c_char_p]


def pointer(capsule):
    return api.PyCapsule_GetPointer(capsule, None)


def expected_attributes():
    """Attribute names in registration order: catalogue order, five per message-like type."""
    names = []
    for t in catalogue.all_types():
        if t.is_service:
            names.append(f'type_support_srv__{t.key}')
        else:
            names += [f'{kind}_msg__{t.key}' for kind in CAPSULE_KINDS]
    return names


def test_module_definition(support):
    assert support.__name__ == '_brivel_msgs_support'
    assert support.__doc__ == '_brivel_msgs_doc'
    assert os.path.samefile(support.__file__, module_path())


def test_attributes_are_capsules_in_registration_order(support):
    own = [name for name in vars(support) if not name.startswith('__')]
    assert own == expected_attributes()
    assert len(own) == catalogue.figures()['capsules']
    assert all(type(getattr(support, name)).__name__ == 'PyCapsule' for name in own)


def test_module_has_no_functions(support):
    assert not [v for v in vars(support).values()
                if isinstance(v, (types.BuiltinFunctionType, types.FunctionType))]


def test_capsules_are_unnamed_and_free_nothing(support):
    for name in expected_attributes():
        capsule = getattr(support, name)
        assert api.PyCapsule_GetName(capsule) is None, name
        assert api.PyCapsule_IsValid(capsule, None) == 1, name
        assert api.PyCapsule_GetDestructor(capsule) is None, name


@pytest.mark.parametrize('t', MESSAGE_TYPES + SERVICES, ids=lambda t: t.name)
def test_type_support_capsule_is_the_dispatch_handle(support, libs, t):
    kind = 'service' if t.is_service else 'message'
    getter = getattr(libs.typesupport_c,
                     f'rosidl_typesupport_c__get_{kind}_type_support_handle__{t.c_name}')
    getter.restype = ctypes.c_void_p
    attribute = 'srv' if t.is_service else 'msg'
    assert pointer(getattr(support, f'type_support_{attribute}__{t.key}')) == getter()


class ServiceHandle(ctypes.Structure):
    """The leading fields of rosidl_service_type_support_t."""
    _fields_ = [('identifier', ctypes.c_void_p), ('data', ctypes.c_void_p),
                ('func', ctypes.c_void_p), ('request', ctypes.c_void_p),
                ('response', ctypes.c_void_p), ('event', ctypes.c_void_p)]


@pytest.mark.parametrize('t', SERVICES, ids=lambda t: t.name)
def test_service_handle_links_the_message_capsules(support, t):
    handle = ServiceHandle.from_address(pointer(getattr(support, f'type_support_srv__{t.key}')))
    for part in ('request', 'response', 'event'):
        assert getattr(handle, part) == pointer(
            getattr(support, f'type_support_msg__{t.key}__{part}')), part


@pytest.mark.parametrize('t', MESSAGE_TYPES, ids=lambda t: t.name)
def test_conversion_capsules_are_the_conversion_functions(support, libs, t):
    for direction in ('from_py', 'to_py'):
        assert pointer(getattr(support, f'convert_{direction}_msg__{t.key}')) == \
            address(libs.generator_py, f'brivel_msgs__{t.key}__convert_{direction}')


class DlInfo(ctypes.Structure):
    _fields_ = [('dli_fname', ctypes.c_char_p), ('dli_fbase', ctypes.c_void_p),
                ('dli_sname', ctypes.c_char_p), ('dli_saddr', ctypes.c_void_p)]


libc = ctypes.CDLL(None)
libc.dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]


def defining_file(function):
    info = DlInfo()
    assert libc.dladdr(function, ctypes.byref(info))
    return info.dli_fname.decode()


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        'arena', 'ordblks', 'smblks', 'hblks', 'hblkhd', 'usmblks', 'fsmblks', 'uordblks',
        'fordblks', 'keepcost')]


libc.mallinfo2.restype = MallInfo2


def heap_in_use():
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


@pytest.mark.parametrize('t', MESSAGE_TYPES, ids=lambda t: t.name)
def test_create_and_destroy_capsules_are_forwarders(support, libs, t):
    create = pointer(getattr(support, f'create_ros_message_msg__{t.key}'))
    destroy = pointer(getattr(support, f'destroy_ros_message_msg__{t.key}'))
    # Functions of this module, not the message-structure library's own.
    assert create != address(libs.generator_c, f'{t.c_name}__create')
    assert destroy != address(libs.generator_c, f'{t.c_name}__destroy')
    assert os.path.samefile(defining_file(create), module_path())
    assert os.path.samefile(defining_file(destroy), module_path())

    create = ctypes.CFUNCTYPE(ctypes.c_void_p)(create)
    destroy = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(destroy)
    are_equal = getattr(libs.generator_c, f'{t.c_name}__are_equal')
    are_equal.restype = ctypes.c_bool
    are_equal.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    reference_create = getattr(libs.generator_c, f'{t.c_name}__create')
    reference_create.restype = ctypes.c_void_p
    reference_destroy = getattr(libs.generator_c, f'{t.c_name}__destroy')
    reference_destroy.argtypes = [ctypes.c_void_p]

    # A message initialised as the library's own create initialises it.
    message, reference = create(), reference_create()
    assert message and reference and message != reference
    assert are_equal(message, reference)
    reference_destroy(reference)
    destroy(message)

    # What a batch of created messages holds on the heap, the destroy forwarder gives back.
    messages = (ctypes.c_void_p * 256)()
    before = heap_in_use()
    for i in range(len(messages)):
        messages[i] = create()
    held = heap_in_use() - before
    for m in messages:
        destroy(m)
    assert held >= len(messages) * 16
    assert heap_in_use() - before < held // 8
