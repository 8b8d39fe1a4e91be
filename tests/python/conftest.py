"""Fixtures for the package's tests. The simulator fixture
``dmtevbus_simulator`` comes from the installed package's pytest plugin
(dmtevbus.testing); each simulator claims its own 127.0.14.x address."""

import socket

import pytest

import dmtevbus

# No test binds this range: an address here has no service locator.
NO_TARGET_ADDRESS = "127.0.15.1"

# A read no test makes otherwise, sent to mark a point in the request log.
FENCE = (4294967295, 4294967295)
FENCE_PATH = "/kinoVectorTEV/v1/ConfigurationData/4294967295/4294967295/false"


def logged_before_fence(simulator, target):
    """What the simulator logged before a fence read sent now through the
    target's connection. The simulator logs a request after its reply, but
    one connection's requests one after another, so every earlier request
    on it is in the log once the fence is."""
    target.get(*FENCE)
    log = simulator.control.wait_for_requests(lambda r: any(e["path"] == FENCE_PATH for e in r))
    return log[:[e["path"] for e in log].index(FENCE_PATH)]


def logged_with_a_new_target(simulator):
    """The request log once a Target opened now has sent a fence: what came
    before, and that Target's question to the locator, which another server
    logs and so is awaited too."""
    with dmtevbus.Target(simulator.host) as target:
        target.get(*FENCE)
    log = simulator.control.wait_for_requests(
        lambda r: any(e["path"] == FENCE_PATH for e in r)
        and any(e["server"] == "locator" for e in r))
    return [e for e in log if e["path"] != FENCE_PATH]


def established_to(host, port):
    """How many TCP connections of this machine to host:port are
    established, from the system's table (Linux): a connection the library
    still holds open shows there."""
    packed = socket.inet_aton(host)[::-1].hex().upper() + f":{port:04X}"
    count = 0
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[2] == packed and fields[3] == "01":
                count += 1
    return count


def web_paths(log, method=None):
    return [e["path"] for e in log
            if e["server"] == "web" and (method is None or e["method"] == method)]


@pytest.fixture
def simulator(dmtevbus_simulator):
    return dmtevbus_simulator


@pytest.fixture
def target(simulator):
    """An open Target on the simulator, closed after the test."""
    with dmtevbus.Target(simulator.host) as target:
        yield target


@pytest.fixture
def quiet_target(simulator, target):
    """The open Target with the simulator's request log emptied once what
    opening it sent is logged, so a test sees only what it sent itself."""
    logged_before_fence(simulator, target)
    simulator.control.clear_requests()
    return target
