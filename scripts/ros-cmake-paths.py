"""Point the CMake files of a ROS 2 runtime installed from the wheels at this machine's paths.

The wheels were built on another machine, and their exported CMake targets still name its paths:
the Python and NumPy include folders of its interpreter (/opt/python/cp312-cp312/...) and system
libraries that the wheels bundle under other names (/usr/lib64/libtinyxml2.so). CMake stops at
any package that links such a target ("includes non-existent path"), so a stock package would not
configure. Each such path that does not exist here becomes what stands for it in this install: the
interpreter's include folder, the same file under the install's site-packages, the bundled copy of
the library. A path that exists, or has nothing to stand for it, is left as it is; running this
again changes nothing. Prints one line per path changed, naming the file.
Usage: python ros-cmake-paths.py PREFIX SITE   (with the runtime's interpreter; SITE its site-packages)
"""
import glob
import os
import re
import sys
import sysconfig
from pathlib import Path

PATH = re.compile(r'/(?:opt/python|usr/lib64)/[^";\s)$]+')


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


def main(prefix, site):
    prefix, site = Path(prefix).resolve(), Path(site).resolve()
    files = [f for pattern in ('share/*/cmake/*.cmake', 'lib/cmake/*/*.cmake', 'lib64/cmake/*/*.cmake')
             for f in sorted(prefix.glob(pattern)) if f.is_file() and not f.is_symlink()]
    said = False
    for file in files:
        text = file.read_text()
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
        part = file.with_name(file.name + '.part')  # written beside, then renamed: never half-written
        part.write_text(text)
        os.chmod(part, file.stat().st_mode)
        part.replace(file)


if __name__ == '__main__':
    main(*sys.argv[1:3])
