"""ankle_state_publisher at the control rate, measured by a client of the bench's own on rcl
(ankle_bench_client, built beside the benchmarks): it publishes MotorStatusMsg at a fixed rate,
the four cranks along a pose trajectory among other motors (4 motors: the cranks alone; 32: a whole
robot's status), stamped with the system clock when sent, and takes the node's JointState in the
same loop, subtracting the stamp it carries from the time it arrived (two loopback hops and the
node's work). Prints, per run, how many were answered, the latency's median, p99 and worst, and
the node's CPU (its process's user + system time over the client's loop, in % of one core), with
the load average beside them.

    bench_ankle_state_publisher.py [--seconds S] [--rate HZ] [--motors 4,32] [--node-command CMD]
    (after sourcing install/setup.sh; --node-command runs another build of the node, e.g. an
    earlier one from a checkout, with the same client)
"""
import argparse
import os
import shlex
import subprocess
import sys
import time
from pathlib import Path

DOMAIN = 74
ROOT = Path(__file__).resolve().parents[2]
NODE = ROOT / 'install' / 'lib' / 'brivel_ankle' / 'ankle_state_publisher'
CLIENT = ROOT / 'build' / 'bench' / 'ros' / 'ankle_bench_client'


def cpu_seconds(pid):
    """User + system CPU time of a process so far."""
    fields = Path(f'/proc/{pid}/stat').read_text().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def run(command, rate, seconds, motors, env):
    node = subprocess.Popen(command, env=env, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(0.5)
        if node.poll() is not None:
            sys.exit('bench_ankle_state_publisher: the node stopped: ' + node.stderr.read())
        client = subprocess.Popen([str(CLIENT), str(rate), str(seconds), str(motors)], env=env,
                                  stdout=subprocess.PIPE, text=True)
        assert client.stdout.readline().strip() == 'go', 'the client did not start'
        cpu0, wall0 = cpu_seconds(node.pid), time.monotonic()
        result = client.stdout.readline().strip()
        cpu, wall = cpu_seconds(node.pid) - cpu0, time.monotonic() - wall0
        client.wait(60)
    finally:
        node.terminate()
        try:
            node.wait(15)
        except subprocess.TimeoutExpired:
            node.kill()
            node.wait()
    return result, 100 * cpu / wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--seconds', type=float, default=30.0, help='how long each run publishes (default 30)')
    parser.add_argument('--rate', type=float, default=1000.0, help='motor statuses per second (default 1000)')
    parser.add_argument('--motors', default='4,32', help='motors per message, one run each (default 4,32)')
    parser.add_argument('--node-command', help='the node to run instead of the installed one (a shell line)')
    args = parser.parse_args()
    if not (args.seconds > 0 and args.rate > 0):
        parser.error(f'--seconds and --rate must be positive, got {args.seconds} and {args.rate}')
    try:
        motors = [int(m) for m in args.motors.split(',')]
    except ValueError:
        parser.error(f'--motors: {args.motors!r} is not a list of counts')
    if not CLIENT.exists():
        sys.exit(f'bench_ankle_state_publisher: {CLIENT} is not built (make build)')
    command = shlex.split(args.node_command) if args.node_command else [str(NODE)]
    env = dict(os.environ, ROS_DOMAIN_ID=str(DOMAIN), ROS_AUTOMATIC_DISCOVERY_RANGE='LOCALHOST',
               RMW_IMPLEMENTATION=os.environ.get('RMW_IMPLEMENTATION', 'rmw_fastrtps_cpp'))
    print(f'ankle_state_publisher ({" ".join(command)}), {args.rate:g} Hz for {args.seconds:g} s per run, '
          f'{os.cpu_count()} cores:')
    for m in motors:
        before = os.getloadavg()[0]
        result, cpu = run(command, args.rate, args.seconds, m, env)
        print(f'  {m:2d} motors: {result}; node CPU {cpu:.1f} % of one core '
              f'(load average {before:.1f} before, {os.getloadavg()[0]:.1f} after)', flush=True)


if __name__ == '__main__':
    main()
