"""Every brivel_msgs message crosses a real ROS 2 graph between two processes, intact and in
order: one subscriber process and one publisher process carry all 45 types."""
import pytest

from brivel_values import MESSAGE_NAMES, default_paths, fill, first_difference, message_class, \
    to_plain
from peers import Peer

DOMAIN = 61
COUNT = 3  # messages per type


@pytest.fixture(scope='module')
def received():
    """Plain forms of the messages the subscriber took, per type, in the order taken."""
    sub = Peer.python('subscribe', DOMAIN, '--count', str(COUNT), '--deadline', '120')
    pub = None
    try:
        sub.expect('ready', timeout=60)
        pub = Peer.python('publish', DOMAIN, '--count', str(COUNT), '--deadline', '90')
        done = sub.expect('done', timeout=150)
        taken = {name: [] for name in MESSAGE_NAMES}
        for record in sub.records('message'):
            taken[record['type']].append(record['data'])
        yield taken, done, pub
    finally:
        sub.close()
        if pub:
            pub.close()


@pytest.mark.parametrize('name', MESSAGE_NAMES)
def test_every_field_is_filled(name):
    """The published values leave no field at its default, so a lost field cannot pass."""
    cls = message_class('msg', name)
    for seed in range(COUNT):
        assert default_paths(cls, to_plain(fill(cls, seed))) == [], f'{name} seed {seed}'


@pytest.mark.parametrize('name', MESSAGE_NAMES)
def test_message_crosses_processes(received, name):
    taken, _, _ = received
    cls = message_class('msg', name)
    expected = [to_plain(fill(cls, seed)) for seed in range(COUNT)]
    got = taken[name]
    assert len(got) == COUNT, f'{name}: {len(got)} of {COUNT} messages arrived'
    for i, (e, g) in enumerate(zip(expected, got)):
        diff = first_difference(e, g)
        assert diff is None, f'{name} message {i}: {diff}'


def test_publisher_saw_every_message_acknowledged(received):
    _, _, pub = received
    assert pub.expect('done', timeout=60)['acked'] is True
