"""The C and C++ roads: brivel_road, a program on rcl alone, takes every message type through our
C dispatch handle and through our C++ one and publishes each copy back through the same handle,
and serves PlanJointTraj through our C++ service handle with introspection on (so its events
come from our C++ event functions). A Python process sends, receives and calls.

brivel_road is a package downstream of brivel_msgs (find_package, ${brivel_msgs_TARGETS}): both
are built with colcon in a workspace, once against each runtime of the workspace fixture, and
every process runs in the environment the workspace's install/setup.sh leaves."""
import pytest

from brivel_values import (MESSAGE_NAMES, REQUEST_RECEIVED, RESPONSE_SENT, fill,
                           first_difference, message_class, to_plain)
from graph_peer import road_request
from peers import Peer

DOMAIN = 63
ROADS = ('c', 'cpp')


@pytest.fixture(scope='module')
def graph(workspace):
    program = Peer([str(workspace.program('brivel_road', 'brivel_road'))], DOMAIN, 'brivel_road',
                   workspace.env)
    python = None
    try:
        program.expect('ready', timeout=60)
        python = Peer.python('road', DOMAIN, '--deadline', '90',
                             python=workspace.runtime.python, env=workspace.env)
        done = python.expect('done', timeout=120)
        yield program, python, done
    finally:
        if python:
            python.close()
        program.close()


@pytest.mark.parametrize('road', ROADS)
@pytest.mark.parametrize('name', MESSAGE_NAMES)
def test_message_through_dispatch_handle(graph, name, road):
    _, python, _ = graph
    echoes = [r['data'] for r in python.records('echo')
              if r['type'] == name and r['road'] == road]
    assert len(echoes) == 1, f'{name}: {len(echoes)} echoes through the {road} handle'
    diff = first_difference(to_plain(fill(message_class('msg', name), 0)), echoes[0])
    assert diff is None, f'{name} through the {road} handle: {diff}'


def planned(request):
    """The response brivel_road gives to a PlanJointTraj request."""
    return {'result': len(request.positions) % 256,
            'message': f'{request.group} {len(request.velocities)} {request.points}'}


def test_service_through_cpp_handle(graph):
    _, python, _ = graph
    responses = python.records('response')
    assert len(responses) == 1, f'{len(responses)} PlanJointTraj responses'
    diff = first_difference(planned(road_request()), responses[0]['data'])
    assert diff is None, f'PlanJointTraj response: {diff}'


def test_service_events_from_cpp_event_functions(graph):
    _, python, _ = graph
    request = to_plain(road_request())
    response = planned(road_request())
    seen = [e['data'] for e in python.records('service_event')]
    events = {e['info']['event_type']: e for e in seen}
    assert sorted(e['info']['event_type'] for e in seen) == [REQUEST_RECEIVED, RESPONSE_SENT], \
        f'PlanJointTraj server events {[e["info"]["event_type"] for e in seen]}'
    for kind, want in ((REQUEST_RECEIVED, {'request': [request], 'response': []}),
                       (RESPONSE_SENT, {'request': [], 'response': [response]})):
        for part, value in want.items():
            diff = first_difference(value, events[kind][part])
            assert diff is None, f'PlanJointTraj event {kind} {part}: {diff}'
    info = [events[k]['info'] for k in sorted(events)]
    assert info[0]['sequence_number'] == info[1]['sequence_number']
    assert info[0]['client_gid'] == info[1]['client_gid'] and any(info[0]['client_gid'])
