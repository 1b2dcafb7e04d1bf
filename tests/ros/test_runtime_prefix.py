"""The runtime prefix that every checkout of the machine shares: one writer at a time, even when
the one holding the lock is killed, and setup files that a shell always reads whole."""
import fcntl
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from workspaces import HERE, ROOT, install_prefix

# Stands for the interpreter: `-m pip install ... --prefix P` writes into P once the file go
# beside P exists; anything else runs the real interpreter.
FAKE_PIP = f'''#!{sys.executable}
import os, pathlib, sys, time
if sys.argv[1:3] != ['-m', 'pip']:
    os.execv(sys.executable, [sys.executable, *sys.argv[1:]])
prefix = pathlib.Path(sys.argv[sys.argv.index('--prefix') + 1])
(prefix / 'started').touch()
while not (prefix.parent / 'go').exists():
    time.sleep(0.02)
(prefix / 'lib').mkdir()
(prefix / 'lib' / 'written').touch()
'''


def wait_for(condition, what):
    deadline = time.monotonic() + 120
    while not condition():
        assert time.monotonic() < deadline, f'still waiting for {what}'
        time.sleep(0.02)


def test_a_killed_holder_leaves_no_writer_without_the_lock(tmp_path):
    prefix, python = tmp_path / 'prefix', tmp_path / 'python'
    python.write_text(FAKE_PIP)
    python.chmod(0o755)
    requirements = tmp_path / 'requirements.txt'
    requirements.write_text('ros-jazzy-rclpy\n')
    install = ('import sys; from pathlib import Path; sys.path.insert(0, sys.argv[1]);'
               ' import workspaces; workspaces.install_prefix(Path(sys.argv[2]), sys.argv[3],'
               ' Path(sys.argv[4]))')
    holder = subprocess.Popen([sys.executable, '-c', install, str(HERE), str(prefix), str(python),
                               str(requirements)])
    try:
        wait_for(lambda: (prefix / 'started').exists(), 'the install to start')
    finally:
        holder.send_signal(signal.SIGKILL)
        holder.wait()
    with open(tmp_path / 'prefix.lock') as lock:
        # The holder is gone, its pip is not: the lock is still taken.
        with pytest.raises(BlockingIOError):
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        (tmp_path / 'go').touch()

        def taken():
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return False
            return True
        wait_for(taken, 'the lock')
        assert (prefix / 'lib' / 'written').exists()  # the lock came free when pip had finished
    # The install cut short starts over, and completes.
    install_prefix(prefix, str(python), requirements)
    assert (prefix / '.installed').exists() and (prefix / 'lib' / 'written').exists()
    assert 'jazzy' in (prefix / 'local_setup.sh').read_text()


def test_a_shell_sourcing_the_setup_files_while_they_are_written_reads_them_whole(tmp_path):
    prefix = tmp_path / 'prefix'
    prefix.mkdir()
    setup = [str(ROOT / 'scripts' / 'ros-setup.sh'), str(prefix), sys.executable]
    subprocess.run(setup, check=True)
    # Sourcing while another process writes the files, over and over: every shell must get the
    # environment.
    rewrite = f'while :; do {" ".join(setup)} || exit 1; done'
    writer = subprocess.Popen(['sh', '-c', rewrite], start_new_session=True)
    try:
        run = subprocess.run(['sh', '-c', f'''
            failed=0
            for i in $(seq 2000); do
              ( unset ROS_DISTRO; . "{prefix}/setup.sh" 2>/dev/null
                [ "$ROS_DISTRO" = jazzy ] ) || failed=$((failed + 1))
            done
            echo "$failed"'''], capture_output=True, text=True, check=True)
    finally:
        os.killpg(writer.pid, signal.SIGKILL)
        writer.wait()
    assert run.stdout.strip() == '0'


def test_what_a_killed_set_up_left_is_removed(tmp_path):
    """SIGKILL skips the script's own clean-up: its next run removes the files beside their places
    that a process now gone left, and nothing else."""
    prefix = tmp_path / 'prefix'
    (prefix / 'bin').mkdir(parents=True)
    gone = subprocess.Popen(['true'])
    gone.wait()
    left = [f'local_setup.sh.{gone.pid}.tmp', f'setup.zsh.{gone.pid}.tmp',
            f'bin/python3.{gone.pid}.tmp']
    kept = [f'setup.bash.{os.getpid()}.tmp',  # a run still going
            f'notes.{gone.pid}.tmp', f'local_setup.sh.x{gone.pid}.tmp', 'setup.sh.tmp']
    for rel in left + kept:
        (prefix / rel).write_text('# half written\n')
    subprocess.run([str(ROOT / 'scripts' / 'ros-setup.sh'), str(prefix), sys.executable],
                   check=True, capture_output=True)
    assert sorted(str(p.relative_to(prefix)) for p in prefix.rglob('*.tmp')) == sorted(kept)
    assert 'jazzy' in (prefix / 'local_setup.sh').read_text()


def exported(target, links):
    """An <Export>.cmake as CMake writes it, for one target linking links."""
    return ('# Create imported target {0}\nadd_library({0} SHARED IMPORTED)\n\n'
            'set_target_properties({0} PROPERTIES\n'
            '  INTERFACE_INCLUDE_DIRECTORIES "${{_IMPORT_PREFIX}}/include"\n'
            '  INTERFACE_LINK_LIBRARIES "{1}"\n)\n').format(target, links)


def test_the_set_up_lets_rcl_bring_libpython_once(tmp_path):
    """Targets linking an interface's Python conversion library get the interpreter's libpython,
    kept by the linker (rcl only needs it through libraries the linker reaches last); the
    conversion libraries, which Python extensions link, and other targets stay as they were; a
    second run changes nothing."""
    py = 'rcl_interfaces::rcl_interfaces__rosidl_generator_py'
    files = {'share/rcl/cmake/rclExport.cmake': exported('rcl::rcl', f'rcutils::rcutils;{py}'),
             'share/rcl_interfaces/cmake/export_rcl_interfaces__rosidl_generator_pyExport.cmake':
                 exported(py, 'builtin_interfaces::builtin_interfaces__rosidl_generator_py'),
             'share/rcutils/cmake/rcutilsExport.cmake': exported('rcutils::rcutils', 'dl')}
    for rel, text in files.items():
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text(text)
    script = [sys.executable, str(ROOT / 'scripts' / 'ros-cmake-paths.py'), str(tmp_path),
              str(tmp_path / 'site')]
    first = subprocess.run(script, check=True, capture_output=True, text=True).stdout
    rcl = (tmp_path / 'share/rcl/cmake/rclExport.cmake').read_text()
    links = rcl.split('INTERFACE_LINK_LIBRARIES "')[1].split('"')[0].split(';')
    assert links[:2] == ['rcutils::rcutils', py], rcl
    push, library, pop = links[2:]
    assert (push, pop) == ('-Wl,--push-state,--no-as-needed', '-Wl,--pop-state'), rcl
    assert Path(library).name.startswith('libpython') and Path(library).is_file(), rcl
    folder = os.path.dirname(library)
    assert (f'INTERFACE_LINK_OPTIONS "LINKER:-rpath,{folder}"' in rcl) == (
        folder not in ('/lib', '/usr/lib') and not folder.startswith(('/lib/', '/usr/lib/'))), rcl
    assert 'rclExport.cmake' in first, first
    for rel, text in list(files.items())[1:]:
        assert (tmp_path / rel).read_text() == text, rel
    second = subprocess.run(script, check=True, capture_output=True, text=True).stdout
    assert second == '' and (tmp_path / 'share/rcl/cmake/rclExport.cmake').read_text() == rcl
