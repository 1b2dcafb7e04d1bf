"""A registration that fails at the first, a middle or the last capsule makes the whole import
fail with that error, stops the registrations there, and leaves no module object behind.

The failure is injected by preloading a small library that interposes the C API call."""
import json
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

from installed_brivel import MODULE  # also puts the catalogue on sys.path
import catalogue  # noqa: I100


def _capsule_calls():
    """The first capsule, the second one of a service request in the middle, and the last one
    (the last service's own), counted as the module registers them: five per message-like type,
    one per service."""
    count, middle = 0, None
    middle_type = catalogue.SERVICES[len(catalogue.SERVICES) // 4][0] + '_Request'
    for t in catalogue.all_types():
        if t.name == middle_type:
            middle = count + 2
        count += 1 if t.is_service else 5
    return 1, middle, count


CALLS = _capsule_calls()

PROBE = f'''
import ctypes, gc, json, sys, types
try:
    import {MODULE}
    error = None
except RuntimeError as e:
    error = str(e)
shim = ctypes.CDLL(None)
refused = ctypes.c_void_p.in_dll(shim, 'brivel_fail_refused').value
print(json.dumps({{
    'error': error,
    'calls': ctypes.c_int.in_dll(shim, 'brivel_fail_calls').value,
    'in_sys_modules': '{MODULE}' in sys.modules,
    'live_modules': sum(isinstance(o, types.ModuleType) and o.__name__ == '_brivel_msgs_support'
                        for o in gc.get_objects()),
    'refused_refcount': refused and ctypes.c_ssize_t.from_address(refused).value,
}}))
'''


@pytest.fixture(scope='module')
def shim(tmp_path_factory):
    out = tmp_path_factory.mktemp('shim') / 'libfail_nth_call.so'
    subprocess.run([os.environ.get('CC') or shutil.which('cc') or 'gcc', '-shared', '-fPIC',
                    '-O1', '-o', str(out), '-I', sysconfig.get_paths()['include'],
                    str(Path(__file__).with_name('fail_nth_call.c')), '-ldl'], check=True)
    return out


@pytest.mark.parametrize('api', ['PyCapsule_New', 'PyModule_AddObject'])
@pytest.mark.parametrize('n', CALLS)
def test_failed_registration_leaves_no_module(shim, api, n):
    env = dict(os.environ, LD_PRELOAD=str(shim), BRIVEL_FAIL_API=api, BRIVEL_FAIL_AT=str(n))
    run = subprocess.run([sys.executable, '-c', PROBE], env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    result = json.loads(run.stdout)
    assert result['error'] == f'injected failure of {api} call {n}'
    assert result['calls'] == n  # nothing registered after the failure
    assert not result['in_sys_modules']
    assert result['live_modules'] == 0
    if api == 'PyModule_AddObject':
        assert result['refused_refcount'] == 1  # only the shim's: the module dropped its own


def test_import_without_injected_failure_succeeds(shim):
    env = dict(os.environ, LD_PRELOAD=str(shim), BRIVEL_FAIL_API='PyModule_AddObject',
               BRIVEL_FAIL_AT='0')
    run = subprocess.run([sys.executable, '-c', PROBE], env=env, capture_output=True, text=True)
    result = json.loads(run.stdout)
    assert (result['error'], result['calls'], result['in_sys_modules']) == (None, catalogue.figures()['capsules'], True)
