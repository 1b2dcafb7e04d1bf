"""Point the CMake files of a ROS 2 runtime installed from the wheels at this machine's paths.

The wheels were built on another machine, and their exported CMake targets still name its paths:
the Python and NumPy include folders of its interpreter (/opt/python/cp312-cp312/...) and system
libraries that the wheels bundle under other names (/usr/lib64/libtinyxml2.so). CMake stops at
any package that links such a target ("includes non-existent path"), so a stock package would not
configure. Each such path that does not exist here becomes what stands for it in this install: the
interpreter's include folder, the same file under the install's site-packages, the bundled copy of
the library. A path that exists, or has nothing to stand for it, is left as it is; running this
again changes nothing. Prints one line per path changed, naming the file.

The wheels also build rcl, rcl_action and rcl_lifecycle against the standard interfaces' Python
conversion libraries (lib*__rosidl_generator_py.so), which take the Python C API from the process
without naming libpython: in a Python process the interpreter provides it, but a C or C++ program
on rcl fails to link ("undefined reference to `PyLong_FromLong'"). So each exported target that
links such a library (rcl::rcl and the like; not the conversion libraries themselves, which
Python extensions link) gets the interpreter's libpython among its link libraries, and a runtime
path to its folder when that is not one the loader searches anyway: a program linking rcl::rcl
then builds and runs as it does against a ROS 2 install whose rcl needs no Python. A Python
process keeps its one interpreter: neither rclpy nor any library it loads links those targets.
Usage: python ros-cmake-paths.py PREFIX SITE   (with the runtime's interpreter; SITE its site-packages)
"""
import glob
import os
import re
import sys
import sysconfig
from pathlib import Path

PATH = re.compile(r'/(?:opt/python|usr/lib64)/[^";\s)$]+')
# An exported target's properties, as CMake writes them into <Export>.cmake.
TARGET_PROPERTIES = re.compile(r'^set_target_properties\(([\w:]+) PROPERTIES\n(.*?)^\)', re.M | re.S)
LOADER_FOLDERS = {'/lib', '/usr/lib', '/lib64', '/usr/lib64'}


def replacement(path, site):
    """What stands for the other machine's path in this install, or None."""
    python = re.fullmatch(r'/opt/python/cp3\d+-cp3\d+/(include/python3\.\d+|lib/python3\.\d+/site-packages/(.+))', path)
    if python and python.group(2) is None:
        return sysconfig.get_paths()['include']
    if python:
        return str(site / python.group(2))
    library = re.fullmatch(r'/usr/lib64/(lib[\w+]+)\.so[.\d]*', path)
    if library:
        bundled = sorted(glob.glob(f'{site}/ros_*.libs/{library.group(1)}-*.so*'))
        return bundled[0] if bundled else None
    return None


def libpython():
    """The shared libpython of this interpreter, or None (a build without one)."""
    folder = sysconfig.get_config_var('LIBDIR')
    for name in (sysconfig.get_config_var('LDLIBRARY'), sysconfig.get_config_var('INSTSONAME')):
        if folder and name and '.so' in name and os.path.isfile(os.path.join(folder, name)):
            return os.path.join(folder, name)
    return None


def with_libpython(text, library):
    """The export's text with library linked by every target that links a Python conversion
    library of the interfaces, and a runtime path to its folder; the same text if it has them."""
    folder = os.path.dirname(library)
    arch = sysconfig.get_config_var('MULTIARCH')
    searched = LOADER_FOLDERS | ({f'/lib/{arch}', f'/usr/lib/{arch}'} if arch else set())

    def fix(match):
        target, body = match.groups()
        links = re.search(r'^  INTERFACE_LINK_LIBRARIES "([^"]*)"$', body, re.M)
        if (target.endswith('__rosidl_generator_py') or not links
                or '__rosidl_generator_py' not in links.group(1) or library in links.group(1).split(';')):
            return match.group(0)
        # Linked even though the program calls none of it: the conversion libraries come in as
        # rcl's own needs, after the linker has passed libpython, which --as-needed would drop.
        body = body.replace(links.group(0), links.group(0)[:-1]
                            + f';-Wl,--push-state,--no-as-needed;{library};-Wl,--pop-state"')
        if folder not in searched:
            body += f'  INTERFACE_LINK_OPTIONS "LINKER:-rpath,{folder}"\n'
        return f'set_target_properties({target} PROPERTIES\n{body})'

    return TARGET_PROPERTIES.sub(fix, text)


def main(prefix, site):
    prefix, site = Path(prefix).resolve(), Path(site).resolve()
    files = [f for pattern in ('share/*/cmake/*.cmake', 'lib/cmake/*/*.cmake', 'lib64/cmake/*/*.cmake')
             for f in sorted(prefix.glob(pattern)) if f.is_file() and not f.is_symlink()]
    said = False
    python = libpython()
    if python is None:
        print(f'{sys.executable} has no shared libpython: a C or C++ program on rcl from {prefix} '
              'will not link (its rcl needs the Python C API)')
    for file in files:
        text = file.read_text()
        if python and file.name.endswith('Export.cmake'):
            linked = with_libpython(text, python)
            if linked != text:
                print(f'{prefix}: {file.relative_to(prefix)}: links {python}, which the '
                      'interfaces\' Python conversion libraries need outside Python')
                write(file, linked)
                text = linked
        changed = {}
        for path in set(PATH.findall(text)):
            new = None if os.path.exists(path) else replacement(path, site)
            if new and os.path.exists(new):
                changed[path] = new
        if not changed:
            continue
        if not said:
            print(f'{prefix}: the wheels\' CMake files name paths of the machine that built them, '
                  'which CMake refuses; pointed at this install\'s:')
            said = True
        for path, new in sorted(changed.items()):
            text = re.sub(re.escape(path) + r'(?=[";\s)$])', new.replace('\\', r'\\'), text)
            print(f'  {file.relative_to(prefix)}: {path} -> {new}')
        write(file, text)


def write(file, text):
    part = file.with_name(file.name + '.part')  # written beside, then renamed: never half-written
    part.write_text(text)
    os.chmod(part, file.stat().st_mode)
    part.replace(file)


if __name__ == '__main__':
    main(*sys.argv[1:3])
