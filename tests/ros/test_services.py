"""Every brivel_msgs service called across processes with introspection set to contents on both
ends: a server process, a client process and a third process on the event topics."""
import pytest

from brivel_values import (REQUEST_RECEIVED, REQUEST_SENT, RESPONSE_RECEIVED, RESPONSE_SENT,
                           SERVICE_NAMES, default_paths, fill, first_difference, message_class,
                           to_plain)
from graph_peer import REQUEST_SEED, RESPONSE_SEED
from peers import Peer

DOMAIN = 62


@pytest.fixture(scope='module')
def graph():
    server = client = events = None
    try:
        server = Peer.python('serve', DOMAIN, '--deadline', '150')
        server.expect('ready', timeout=60)
        client = Peer.python('call', DOMAIN, '--deadline', '150')
        client.expect('ready', timeout=60)
        events = Peer.python('events', DOMAIN, '--deadline', '120')
        events.expect('ready', timeout=60)
        client.send('go')
        client.expect('done', timeout=90)
        events.expect('done', timeout=60)
        yield server, client, events
    finally:
        for peer in (client, server, events):
            if peer:
                peer.close()


def by_type(records, name):
    return [r['data'] for r in records if r['type'] == name]


def expected(name):
    srv = message_class('srv', name)
    return (to_plain(fill(srv.Request, REQUEST_SEED)),
            to_plain(fill(srv.Response, RESPONSE_SEED)))


def check(what, name, expected_value, got):
    diff = first_difference(expected_value, got)
    assert diff is None, f'{name} {what}: {diff}'


@pytest.mark.parametrize('name', SERVICE_NAMES)
def test_request_and_response_are_filled(name):
    srv = message_class('srv', name)
    request, response = expected(name)
    assert default_paths(srv.Request, request) == [], f'{name} request'
    assert default_paths(srv.Response, response) == [], f'{name} response'


@pytest.mark.parametrize('name', SERVICE_NAMES)
def test_call_returns_servers_response(graph, name):
    server, client, _ = graph
    request, response = expected(name)
    served = by_type(server.records('request'), name)
    assert len(served) == 1, f'{name}: server took {len(served)} requests'
    check('request at the server', name, request, served[0])
    answers = by_type(client.records('response'), name)
    assert len(answers) == 1, f'{name}: client took {len(answers)} responses'
    check('response at the client', name, response, answers[0])


@pytest.mark.parametrize('name', SERVICE_NAMES)
def test_events_carry_request_and_response(graph, name):
    _, _, events = graph
    request, response = expected(name)
    seen = by_type(events.records('service_event'), name)
    kinds = sorted(e['info']['event_type'] for e in seen)
    assert kinds == [REQUEST_SENT, REQUEST_RECEIVED, RESPONSE_SENT, RESPONSE_RECEIVED], \
        f'{name}: event types {kinds}'
    for event in seen:
        kind = event['info']['event_type']
        if kind in (REQUEST_SENT, REQUEST_RECEIVED):
            check(f'event {kind} request', name, [request], event['request'])
            check(f'event {kind} response', name, [], event['response'])
        else:
            check(f'event {kind} request', name, [], event['request'])
            check(f'event {kind} response', name, [response], event['response'])
    # One call: one sequence number on all four, and one client process (the middleware names
    # the client by its writer on one side and its reader on the other: same participant prefix).
    assert len({e['info']['sequence_number'] for e in seen}) == 1, name
    assert len({bytes(e['info']['client_gid'][:12]) for e in seen}) == 1, name
    assert any(seen[0]['info']['client_gid']), f'{name}: client_gid is all zero'
