"""The README shows only what still works: every link into the repository resolves, every Python
block runs as shown, every `make` command names a target that exists, and every other command
and CMake line of its blocks is one that a workspace test runs (those tests build what the lines
describe, so running them again here would only build it twice); the workspace steps' shell lines
are run verbatim by tests/ros/test_readme_steps.py, which reads them from the README."""
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / 'README.md'
FENCE = re.compile(r'^( *)```(\w*)\n(.*?)^\1```$', re.S | re.M)
LINK = re.compile(r'\]\(([^)#\s]+)(#[^)]*)?\)')

# What runs each README line that is neither Python nor `make`: the file that runs it, and what
# that file must contain for it.
RUN_BY = [
    # The workspace section's shell lines run verbatim, read from this file by their heading.
    *((readme, 'tests/ros/test_readme_steps.py', r"^SECTION = '## Using brivel_msgs in a ROS 2 workspace'$")
      for readme in (r'^git clone ', r'^python3\.12 -m pip install ', r'scripts/ros-setup\.sh \S+ ',
                     r'^\. \S+/setup\.sh$', r'^cd \S+ && colcon build$')),
    (r'^ankle_state_publisher --ros-args -p description_file:=', 'tests/ros/test_ankle_state_publisher.py',
     r"'--ros-args', '-p', f'description_file:="),
    (r'^find_package\(brivel_msgs REQUIRED\)$', 'tests/ros/brivel_road/CMakeLists.txt',
     r'find_package\(brivel_msgs REQUIRED\)'),
    (r'^find_package\(rcl REQUIRED\)$', 'tests/ros/brivel_road/CMakeLists.txt', r'^find_package\(rcl REQUIRED\)$'),
    (r'^target_link_libraries\(\w+ PRIVATE \$\{brivel_msgs_TARGETS\} rcl::rcl\)$',
     'tests/ros/brivel_road/CMakeLists.txt', r'target_link_libraries\(brivel_status PRIVATE \$\{brivel_msgs_TARGETS\} rcl::rcl\)'),
    (r'^find_package\(rosidl_default_generators REQUIRED\)$', 'tests/ros/ankle_msgs/CMakeLists.txt',
     r'find_package\(rosidl_default_generators REQUIRED\)'),
    (r'^rosidl_generate_interfaces\(\$\{PROJECT_NAME\} \S+ DEPENDENCIES brivel_msgs\)$',
     'tests/ros/ankle_msgs/CMakeLists.txt', r'rosidl_generate_interfaces\(\$\{PROJECT_NAME\}[^)]*DEPENDENCIES[^)]*brivel_msgs'),
]


def blocks(*languages):
    text = README.read_text()
    return [(text[:m.start()].count('\n') + 1, textwrap.dedent(m.group(3)))
            for m in FENCE.finditer(text) if m.group(2) in languages]


def lines(*languages):
    return [(line, ln.split('#')[0].strip()) for line, code in blocks(*languages)
            for ln in code.splitlines() if ln.split('#')[0].strip()]


def test_the_readme_has_the_sections_of_a_guide():
    text = README.read_text()
    for heading in ('## The two commands', '## Layout'):
        assert heading in text
    assert blocks('python') and blocks('sh') and blocks('cmake')


def headings(page):
    """The anchors a Markdown renderer gives the page's headings: lower case, punctuation
    dropped, spaces as hyphens."""
    return {re.sub(r'[^\w\- ]', '', m.group(1).strip().lower()).replace(' ', '-')
            for m in re.finditer(r'^#+ (.*)$', page.read_text(), re.M)}


def test_every_relative_link_resolves():
    for page in [README, *(ROOT / 'docs').glob('*.md')]:
        links = [m.group(1) for m in LINK.finditer(page.read_text())
                 if not re.match(r'[a-z]+:', m.group(1))]
        missing = [link for link in links if not (page.parent / link).exists()]
        assert not missing, f'{page.name} links to missing files: {missing}'
        anchors = [(m.group(1), m.group(2)[1:]) for m in LINK.finditer(page.read_text())
                   if m.group(2) and m.group(1).endswith('.md')]
        wrong = [f'{link}#{anchor}' for link, anchor in anchors
                 if anchor not in headings(page.parent / link)]
        assert not wrong, f'{page.name} links to headings that are not there: {wrong}'
    readme_links = [m.group(1) for m in LINK.finditer(README.read_text())]
    for page in ('docs/transform.md', 'docs/ankle_kinematics.md', 'docs/brivel_msgs.md',
                 'docs/benchmarks.md', 'CHANGELOG.md'):
        assert page in readme_links, f'the README does not link {page}'


def ros_env():
    """The environment of `. install/setup.sh`, on a ROS domain of the test's own."""
    out = subprocess.run(['sh', '-c', f'. "{ROOT}/install/setup.sh" && env -0'],
                         capture_output=True, check=True).stdout.decode()
    env = dict(line.split('=', 1) for line in out.split('\0') if '=' in line)
    env.update(ROS_DOMAIN_ID='71', ROS_AUTOMATIC_DISCOVERY_RANGE='LOCALHOST')
    return env


@pytest.mark.parametrize('line,code', blocks('python'), ids=lambda v: f'line{v}' if isinstance(v, int) else '')
def test_python_block_runs(line, code, tmp_path):
    run = subprocess.run([sys.executable, '-c', code], cwd=tmp_path, env=ros_env(),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, f'README block at line {line} failed:\n{run.stdout}{run.stderr}'


def test_make_commands_name_existing_targets():
    out = subprocess.run(['make', '-C', str(ROOT), '-pRrq'], capture_output=True, text=True).stdout
    targets = set(re.findall(r'^([a-z][\w-]*):', out, re.M))
    commands = [m.group(1) for _, ln in lines('sh') for m in [re.match(r'make (\w+)', ln)] if m]
    commands += re.findall(r'`make (\w+)', README.read_text())
    assert {'demo', 'test'} <= set(commands)
    assert set(commands) <= targets, f'no such make target: {set(commands) - targets}'


def test_every_other_line_is_run_by_a_workspace_test():
    shown = [(line, ln) for line, ln in lines('sh', 'cmake') if not ln.startswith('make ')]
    assert shown
    for line, ln in shown:
        runs = [(f, pattern) for readme, f, pattern in RUN_BY if re.search(readme, ln)]
        assert runs, f'README line {line}: no test runs {ln!r}'
        for f, pattern in runs:
            assert re.search(pattern, (ROOT / f).read_text(), re.M), f'{f} no longer runs {ln!r}'
