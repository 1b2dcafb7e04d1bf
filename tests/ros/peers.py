"""Start the processes of a whole-graph test and read what they report.

Every process runs on the loopback interface only, in the ROS domain its test module picks.
"""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
PEER = HERE / 'graph_peer.py'


def graph_env(domain, base=None):
    """base (the test process's environment by default) on this host only, in domain."""
    env = dict(os.environ if base is None else base)
    env.update(ROS_DOMAIN_ID=str(domain), ROS_AUTOMATIC_DISCOVERY_RANGE='LOCALHOST',
               RMW_IMPLEMENTATION='rmw_fastrtps_cpp', PYTHONUNBUFFERED='1')
    env.pop('ROS_STATIC_PEERS', None)
    env['PYTHONPATH'] = os.pathsep.join(filter(None, [str(HERE), env.get('PYTHONPATH')]))
    return env


class Peer:
    """One child process whose standard output is a stream of JSON lines."""

    def __init__(self, argv, domain, name, env=None):
        self.name = name
        self._stderr = tempfile.TemporaryFile(mode='w+')
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._stderr, text=True, env=graph_env(domain, env))
        self.lines = []
        self._queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    @classmethod
    def python(cls, role, domain, *options, python=sys.executable, env=None):
        return cls([python, str(PEER), role, *options], domain, role, env)

    def _read(self):
        for line in self.proc.stdout:
            try:
                record = json.loads(line)
            except ValueError:
                record = None
            if not isinstance(record, dict):  # a plain line: its first word names the event
                text = line.strip()
                record = {'event': text.split(' ', 1)[0], 'text': text}
            self.lines.append(record)
            self._queue.put(record)
        self._queue.put(None)

    def expect(self, event, timeout):
        """The next record of this kind; fails with the process's own words if none comes."""
        end = time.monotonic() + timeout
        while True:
            try:
                record = self._queue.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f'{self.name}: no {event!r} within {timeout} s' +
                                     self.report()) from None
            if record is None:
                raise AssertionError(f'{self.name}: exited ({self.proc.wait()}) before '
                                     f'{event!r}' + self.report())
            if record.get('event') == event:
                return record
            if record.get('event') == 'unmatched':
                raise AssertionError(f'{self.name}: never matched {record}' + self.report())

    def records(self, event):
        return [r for r in self.lines if r.get('event') == event]

    def send(self, line):
        self.proc.stdin.write(line + '\n')
        self.proc.stdin.flush()

    def report(self):
        self._stderr.seek(0)
        tail = self._stderr.read()[-3000:]
        return f'\n--- {self.name} stderr ---\n{tail}' if tail else ''

    def close(self, timeout=15):
        """Close its standard input and wait for it to stop; kill it if it does not."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
