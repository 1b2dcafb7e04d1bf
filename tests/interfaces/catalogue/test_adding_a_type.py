"""docs/brivel_msgs.md's "Adding a type", followed on a copy of the package: a new definition file
stops the configure with one message that names the file and the catalogue line to add, and where;
with that line added where it says, the configure passes and the catalogue lists the type in its
place (so every library and install list built from it has it)."""
import re
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
DOC = ROOT / 'docs' / 'brivel_msgs.md'
DEFINITION = 'builtin_interfaces/Time stamp\nstring<=32 foot\nbool contact\nfloat64 force\n'


def configure(package, build):
    """cmake on the package copy, in the environment the project's runtime setup.sh leaves."""
    script = f'. "{Path(sys.prefix) / "setup.sh"}" && cmake -S "$1" -B "$2"'
    run = subprocess.run(['sh', '-c', script, 'sh', str(package), str(build)], capture_output=True,
                         text=True, timeout=600)
    return run.returncode, ' '.join((run.stdout + run.stderr).split())  # CMake wraps messages


def test_adding_a_type_as_the_docs_say(tmp_path):
    section = DOC.read_text().split('## Adding a type', 1)[1].split('\n## ', 1)[0]
    assert 'BRIVEL_MSG(FootContact, foot_contact)' in section  # the example followed here
    package = tmp_path / 'brivel_msgs'
    shutil.copytree(ROOT / 'brivel_msgs', package, ignore=shutil.ignore_patterns('__pycache__'))

    # 1. the definition file; 2. configure stops naming it and the line.
    (package / 'msg' / 'FootContact.msg').write_text(DEFINITION)
    status, output = configure(package, tmp_path / 'build')
    assert status != 0, output[-3000:]
    found = re.search(r'brivel_msgs: msg/FootContact\.msg is not in the catalogue.*? Add the line '
                      r'(BRIVEL_MSG\(FootContact, foot_contact\)) to catalogue/brivel_msgs\.def, '
                      r'after (BRIVEL_MSG\(\w+, \w+\))', output)
    assert found, output[-3000:]
    assert output.count('is not in the catalogue') == 1, output[-3000:]

    # 3. the line where it says; configure again in the same build folder.
    catalogue = package / 'catalogue' / 'brivel_msgs.def'
    line, after = found.groups()
    text = catalogue.read_text()
    assert text.count(f'{after}\n') == 1
    catalogue.write_text(text.replace(f'{after}\n', f'{after}\n{line}\n'))
    status, output = configure(package, tmp_path / 'build')
    assert status == 0, output[-3000:]
    lists = (tmp_path / 'build' / 'catalogue.cmake').read_text()
    messages = re.search(r'^set\(BRIVEL_MESSAGES (.*)\)$', lists, re.M).group(1).split()
    assert 'FootContact' in messages and messages == sorted(messages)
    assert 'msg/foot_contact' in lists and 'msg/FootContact.msg' in lists
