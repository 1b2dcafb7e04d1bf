"""One process of a whole-graph test: `graph_peer.py ROLE [options]`.

Every role speaks JSON lines on standard output ({"event": ...}), exits by itself at its deadline
and, where it has to outlive its peers' reading, stays up until its standard input closes.

    subscribe   one subscription per message type; prints every message it takes
    publish     one publisher per message type; publishes --count filled messages of each
    serve       one server per service, introspection on; answers with a filled response
    call        one client per service, introspection on; calls each once after 'go' on stdin
    events      one subscription per service event topic; prints every event
    road        the Python side of the C and C++ roads (see test_roads.py)
    listen      one subscription to --topic of message type --type (a brivel_msgs message, or
                any package's as 'pkg/msg/Type'); prints --count messages
    ankle       the Python side of the ankle_msgs round trips (see test_nested_interfaces.py)
"""
import argparse
import importlib
import json
import os
import select
import sys
import time

import rclpy
from rclpy.duration import Duration
from rclpy.qos import DurabilityPolicy, HistoryPolicy, QoSProfile, ReliabilityPolicy
from rclpy.service_introspection import ServiceIntrospectionState

from brivel_values import (MESSAGE_NAMES, SERVICE_NAMES, SNAKE, fill, message_class,
                           to_plain)

RELIABLE = QoSProfile(history=HistoryPolicy.KEEP_ALL, reliability=ReliabilityPolicy.RELIABLE)
# Events outlive a late match: whoever subscribes gets every event published so far.
EVENTS = QoSProfile(history=HistoryPolicy.KEEP_ALL, reliability=ReliabilityPolicy.RELIABLE,
                    durability=DurabilityPolicy.TRANSIENT_LOCAL)
MSG_TOPIC = '/brivel_graph/msg/{}'
SRV_NAME = '/brivel_graph/srv/{}'
REQUEST_SEED, RESPONSE_SEED = 1, 2


def emit(event, **fields):
    sys.stdout.write(json.dumps(dict(event=event, **fields)) + '\n')
    sys.stdout.flush()


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def __bool__(self):
        return time.monotonic() < self.end


def stdin_closed():
    ready, _, _ = select.select([sys.stdin], [], [], 0)
    return bool(ready) and not sys.stdin.readline()


def spin_until(node, done, deadline):
    while deadline and not done():
        rclpy.spin_once(node, timeout_sec=0.05)
    return done()


def wait_for_subscribers(node, publishers, count, deadline):
    return spin_until(node, lambda: all(p.get_subscription_count() >= count
                                        for p in publishers), deadline)


def spin_until_stdin_closes(node, deadline):
    while deadline and not stdin_closed():
        rclpy.spin_once(node, timeout_sec=0.05)


def subscribe(node, args, deadline):
    received = dict.fromkeys(MESSAGE_NAMES, 0)

    def taker(name):
        def take(msg):
            received[name] += 1
            emit('message', type=name, data=to_plain(msg))
        return take

    subs = [node.create_subscription(message_class('msg', name), MSG_TOPIC.format(SNAKE[name]),
                                     taker(name), RELIABLE) for name in MESSAGE_NAMES]
    emit('ready', subscriptions=len(subs))
    spin_until(node, lambda: all(n >= args.count for n in received.values()), deadline)
    emit('done', received=received)


def publish(node, args, deadline):
    pubs = {name: node.create_publisher(message_class('msg', name),
                                        MSG_TOPIC.format(SNAKE[name]), RELIABLE)
            for name in MESSAGE_NAMES}
    if not wait_for_subscribers(node, pubs.values(), 1, deadline):
        emit('unmatched', types=[n for n, p in pubs.items() if p.get_subscription_count() < 1])
        return
    for name, pub in pubs.items():
        cls = message_class('msg', name)
        for seed in range(args.count):
            pub.publish(fill(cls, seed))
    acked = all(p.wait_for_all_acked(Duration(seconds=10)) for p in pubs.values())
    emit('done', acked=acked)


def _request(name):
    return fill(message_class('srv', name).Request, REQUEST_SEED)


def _response(name):
    return fill(message_class('srv', name).Response, RESPONSE_SEED)


def serve(node, args, deadline):
    def answerer(name):
        def answer(request, response):
            emit('request', type=name, data=to_plain(request))
            return _response(name)
        return answer

    services = [node.create_service(message_class('srv', name), SRV_NAME.format(SNAKE[name]),
                                    answerer(name)) for name in SERVICE_NAMES]
    for service in services:
        service.configure_introspection(node.get_clock(), EVENTS,
                                        ServiceIntrospectionState.CONTENTS)
    emit('ready', services=len(services))
    spin_until_stdin_closes(node, deadline)


def call(node, args, deadline):
    clients = {name: node.create_client(message_class('srv', name),
                                        SRV_NAME.format(SNAKE[name])) for name in SERVICE_NAMES}
    for client in clients.values():
        client.configure_introspection(node.get_clock(), EVENTS,
                                       ServiceIntrospectionState.CONTENTS)
    if not spin_until(node, lambda: all(c.service_is_ready() for c in clients.values()),
                      deadline):
        emit('unmatched', types=[n for n, c in clients.items() if not c.service_is_ready()])
        return
    emit('ready', clients=len(clients))
    if sys.stdin.readline().strip() != 'go':
        return
    for name, client in clients.items():
        future = client.call_async(_request(name))
        if spin_until(node, future.done, deadline):
            emit('response', type=name, data=to_plain(future.result()))
        else:
            emit('no_response', type=name)
    emit('done')
    spin_until_stdin_closes(node, deadline)


def events(node, args, deadline):
    received = dict.fromkeys(SERVICE_NAMES, 0)

    def taker(name):
        def take(event):
            received[name] += 1
            emit('service_event', type=name, data=to_plain(event))
        return take

    subs = [node.create_subscription(message_class('srv', name).Event,
                                     SRV_NAME.format(SNAKE[name]) + '/_service_event',
                                     taker(name), EVENTS) for name in SERVICE_NAMES]
    # Both the server's and the client's event publishers.
    spin_until(node, lambda: all(s.get_publisher_count() >= 2 for s in subs), deadline)
    emit('ready', subscriptions=len(subs))
    spin_until(node, lambda: all(n >= 4 for n in received.values()), deadline)
    emit('done', received=received)


ROAD_IN, ROAD_OUT = '/brivel_road/in/{}', '/brivel_road/{}/{}'
ROAD_SERVICE = '/brivel_road/plan_joint_traj'


def road_request():
    """A PlanJointTraj request with long sequences and a long string, for the C++ server."""
    request = _request('PlanJointTraj')
    request.group = 'whole_body_' * 30
    request.positions = [i * 0.001 - 0.25 for i in range(700)]
    request.velocities = [-i * 0.5 for i in range(300)]
    return request


def road(node, args, deadline):
    """Publish each message type once to the C++ program and take its two echoes; call its
    service and take the events its server publishes."""
    pubs = {name: node.create_publisher(message_class('msg', name),
                                        ROAD_IN.format(SNAKE[name]), RELIABLE)
            for name in MESSAGE_NAMES}
    echoes = {}

    def taker(name, road_name):
        def take(msg):
            echoes[name, road_name] = True
            emit('echo', type=name, road=road_name, data=to_plain(msg))
        return take

    for name in MESSAGE_NAMES:
        for road_name in ('c', 'cpp'):
            node.create_subscription(message_class('msg', name),
                                     ROAD_OUT.format(road_name, SNAKE[name]),
                                     taker(name, road_name), RELIABLE)
    srv = message_class('srv', 'PlanJointTraj')
    client = node.create_client(srv, ROAD_SERVICE)
    service_events = []

    def take_event(event):
        service_events.append(event)
        emit('service_event', type='PlanJointTraj', data=to_plain(event))

    node.create_subscription(srv.Event, ROAD_SERVICE + '/_service_event', take_event, EVENTS)
    # The C++ program takes each type through a C and a C++ subscription.
    if not wait_for_subscribers(node, pubs.values(), 2, deadline):
        emit('unmatched', types=[n for n, p in pubs.items() if p.get_subscription_count() < 2])
        return
    for name, pub in pubs.items():
        pub.publish(fill(message_class('msg', name), 0))
    spin_until(node, lambda: len(echoes) == 2 * len(pubs), deadline)
    if spin_until(node, client.service_is_ready, deadline):
        future = client.call_async(road_request())
        if spin_until(node, future.done, deadline):
            emit('response', type='PlanJointTraj', data=to_plain(future.result()))
    spin_until(node, lambda: len(service_events) >= 2, deadline)
    emit('done', echoes=len(echoes), events=len(service_events))


ANKLE_IN, ANKLE_OUT, ANKLE_SERVICE = '/ankle/in', '/ankle/out', '/ankle/set_ankle'


def ankle(node, args, deadline):
    """Publish one filled AnkleState to ankle_echo and to --count - 1 rclpy listeners, take the C
    program's echo, and call its SetAnkle with a filled request; print what went each way."""
    from ankle_msgs.msg import AnkleState
    from ankle_msgs.srv import SetAnkle
    # Kept for a reader that the writer matched before the reader matched the writer: such a
    # reader would miss a sample sent the moment the count is reached.
    pub = node.create_publisher(AnkleState, ANKLE_IN, EVENTS)
    echoes = []
    node.create_subscription(AnkleState, ANKLE_OUT, echoes.append, RELIABLE)
    client = node.create_client(SetAnkle, ANKLE_SERVICE)
    if not wait_for_subscribers(node, [pub], args.count, deadline):
        emit('unmatched', subscribers=pub.get_subscription_count())
        return
    state = fill(AnkleState, 0)
    emit('sent', data=to_plain(state))
    pub.publish(state)
    if spin_until(node, lambda: echoes, deadline):
        emit('echo', data=to_plain(echoes[0]))
    request = fill(SetAnkle.Request, 0)
    emit('request', data=to_plain(request))
    if spin_until(node, client.service_is_ready, deadline):
        future = client.call_async(request)
        if spin_until(node, future.done, deadline):
            emit('response', data=to_plain(future.result()))
    emit('done')


def _listened_class(name):
    if '/' not in name:
        return message_class('msg', name)
    package, kind, type_name = name.split('/')
    return getattr(importlib.import_module(f'{package}.{kind}'), type_name)


def listen(node, args, deadline):
    taken = []

    def take(msg):
        taken.append(msg)
        emit('message', type=args.type, data=to_plain(msg))

    qos = EVENTS if args.durable else 10
    node.create_subscription(_listened_class(args.type), args.topic, take, qos)
    emit('ready')
    spin_until(node, lambda: len(taken) >= args.count, deadline)
    emit('done', received=len(taken))


ROLES = dict(subscribe=subscribe, publish=publish, serve=serve, call=call, events=events,
             road=road, listen=listen, ankle=ankle)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('role', choices=ROLES)
    parser.add_argument('--count', type=int, default=3)
    parser.add_argument('--deadline', type=float, default=60.0)
    parser.add_argument('--durable', action='store_true',
                        help='listen: also take what the writer sent before it matched us')
    parser.add_argument('--topic')
    parser.add_argument('--type')
    args = parser.parse_args()
    rclpy.init()
    node = rclpy.create_node(f'brivel_{args.role}_{os.getpid()}')
    try:
        ROLES[args.role](node, args, Deadline(args.deadline))
    finally:
        node.destroy_node()
        rclpy.try_shutdown()


if __name__ == '__main__':
    main()
