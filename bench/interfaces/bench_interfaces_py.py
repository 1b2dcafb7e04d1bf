"""Start-up costs of brivel_msgs' C dispatch library and Python support module.

Each sample is a fresh interpreter that times one step with perf_counter_ns and prints it; the
figure is the median over the samples. Libraries are found as a user's process finds them, through
the environment of install/setup.sh.

  import   `import brivel_msgs.brivel_msgs_s__rosidl_typesupport_c` alone (the package itself is
           imported first). Shown with the module's needed libraries already loaded, which leaves
           the module's own loading, binding and 133 registrations (577 capsules), and also cold,
           as the first message class of a process pays it.
  load     dlopen of libbrivel_msgs__rosidl_typesupport_c.so with its two needed libraries
           preloaded: what is left is its own mapping, relocation (every handle and map field is
           an address fixed at load), binding and the initialiser that stamps 133 identifiers.
           The needed libraries are the ROS 2 runtime's and the message structures', which any
           client of the package has loaded anyway.
"""
import os
import statistics
import subprocess
import sys
from pathlib import Path

SAMPLES = 31
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'brivel_msgs' / 'catalogue'))
import catalogue  # noqa: E402

TYPES = len(catalogue.all_types())
MODULE = 'brivel_msgs.brivel_msgs_s__rosidl_typesupport_c'


def library(name):
    for folder in filter(None, os.environ.get('LD_LIBRARY_PATH', '').split(':')):
        path = Path(folder) / f'lib{name}.so'
        if path.exists():
            return str(path)
    sys.exit(f'lib{name}.so not on LD_LIBRARY_PATH: source install/setup.sh first')


PRELOAD = '''
import ctypes
for path in {preload!r}:
    ctypes.CDLL(path, mode=ctypes.RTLD_GLOBAL)
'''

IMPORT = '''
import time
import brivel_msgs
t0 = time.perf_counter_ns()
import {module}
t1 = time.perf_counter_ns()
print(t1 - t0)
'''

LOAD = '''
import ctypes, time
libc = ctypes.CDLL(None)
libc.dlopen.restype = ctypes.c_void_p
libc.dlopen.argtypes = [ctypes.c_char_p, ctypes.c_int]
path = {path!r}.encode()
t0 = time.perf_counter_ns()
handle = libc.dlopen(path, 2)  # RTLD_NOW
t1 = time.perf_counter_ns()
assert handle
print(t1 - t0)
'''


def median_ms(script):
    samples = []
    for _ in range(SAMPLES):
        out = subprocess.run([sys.executable, '-c', script], check=True, capture_output=True,
                             text=True).stdout
        samples.append(int(out.split()[-1]))
    return statistics.median(samples) / 1e6


def row(label, ms, target=None):
    per_type = ms * 1e3 / TYPES
    goal = f'   (target <= {target} ms)' if target else ''
    print(f'  {label:<58} {ms:7.3f} ms  {per_type:6.2f} us/type{goal}')


def main():
    module_needs = [library(n) for n in ('brivel_msgs__rosidl_generator_c',
                                         'brivel_msgs__rosidl_typesupport_c',
                                         'brivel_msgs__rosidl_generator_py')]
    dispatch_needs = [library('rosidl_typesupport_c'), library('brivel_msgs__rosidl_generator_c')]
    dispatch = library('brivel_msgs__rosidl_typesupport_c')

    cpu = next(line.split(':', 1)[1].strip() for line in open('/proc/cpuinfo')
               if line.startswith('model name'))
    print(f'brivel_msgs start-up, median of {SAMPLES} fresh processes, {TYPES} types '
          f'({os.cpu_count()} cpus, {cpu})')
    row('import support module, needed libraries preloaded',
        median_ms(PRELOAD.format(preload=module_needs) + IMPORT.format(module=MODULE)), 2)
    row('import support module, cold (loads its needed libraries)',
        median_ms(IMPORT.format(module=MODULE)))
    row('load C dispatch library, needed libraries preloaded',
        median_ms(PRELOAD.format(preload=dispatch_needs) + LOAD.format(path=dispatch)), 1)


if __name__ == '__main__':
    main()
