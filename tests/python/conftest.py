"""Fixtures for the package's tests. The simulator fixture
``dmtevbus_simulator`` comes from the installed package's pytest plugin
(dmtevbus.testing); each simulator claims its own 127.0.14.x address."""

import pytest

import dmtevbus

# No test binds this range: an address here has no service locator.
NO_TARGET_ADDRESS = "127.0.15.1"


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
    """The open Target with the simulator's request log emptied, so a test
    sees only what it sent itself."""
    simulator.control.clear_requests()
    return target
