"""dmtevbus.testing: the simulator as a child process and its control client."""

import os
import subprocess

import pytest

import dmtevbus
from conftest import logged_before_fence
from dmtevbus.testing import (ControlError, Simulator, SimulatorError, addresses_from,
                              start_simulator)


def test_simulators_side_by_side_with_their_own_folders():
    with Simulator(slots=2) as one, Simulator() as other:
        assert one.host != other.host
        assert one.host.startswith("127.0.14.") and other.host.startswith("127.0.14.")
        assert one.firmware_dir != other.firmware_dir and one.firmware_dir.is_dir()
        assert one.control.slots()["count"] == 2
        folder, pid = one.firmware_dir, one.pid
    assert not folder.exists()
    assert one.pid is None and pid is not None
    # Stopped by its own process id, and not there any more.
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)


def test_stop_reports_the_exit_code_once(tmp_path):
    simulator = Simulator(firmware_dir=tmp_path)
    simulator.start()
    assert simulator.stop() == 0
    assert simulator.stop() is None
    # A folder the caller gave is left alone.
    assert tmp_path.is_dir()


@pytest.mark.parametrize("options", [{"arguments": ["--slots", "many"]},
                                     {"program": "/nonexistent/dmtevbus-target"}],
                         ids=["bad argument", "no program"])
def test_a_simulator_that_does_not_start_is_reported(options):
    with pytest.raises(SimulatorError) as caught:
        Simulator(**options).start()
    if "arguments" in options:
        assert "many" in str(caught.value)


def test_start_simulator_skips_a_taken_address_and_reads_the_ready_file(tmp_path):
    program = os.environ["DMTEVBUS_TARGET"]
    ready_file = tmp_path / "ready.json"

    def spawn(*extra):
        return lambda address, ready: subprocess.Popen(
            [program, "--address", address, "--ready-file", ready, *extra],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    with Simulator() as first:
        # A file left from before is not taken for this start's.
        ready_file.write_text('{"address": "stale"}')
        process, ready = start_simulator(spawn(), ready_file,
                                         [first.host, *addresses_from("127.0.14.")])
        try:
            assert ready["address"].startswith("127.0.14.") and ready["address"] != first.host
            assert ready["pid"] == process.pid and ready["control_port"] is None
        finally:
            process.terminate()
            assert process.wait() == 0
        with pytest.raises(SimulatorError, match="exit code 2"):
            start_simulator(spawn("--slots", "many"), ready_file, addresses_from("127.0.14."))
        with pytest.raises(SimulatorError, match="taken"):
            start_simulator(spawn(), ready_file, [first.host])


def test_control_before_start_is_refused_clearly():
    simulator = Simulator()
    with pytest.raises(SimulatorError, match="not been started"):
        simulator.control.faults()


def test_faults_are_added_listed_and_removed(simulator, target):
    control = simulator.control
    fault = control.add_fault("configuration-read", {"type": "status", "status": 500},
                              first=3, second=17, trigger={"type": "next", "count": 1})
    assert fault["fired"] == 0
    assert fault["match"] == {"kind": "configuration-read", "first": 3, "second": 17}
    with pytest.raises(dmtevbus.TargetStatusError):
        target.get(3, 17)
    assert control.fault(fault["id"])["fired"] == 1
    assert [f["id"] for f in control.faults()] == [fault["id"]]
    last = control.wait_for_requests(lambda log: any(e["fault"] for e in log))[-1]
    assert (last["server"], last["status"], last["fault"]) == ("web", 500, fault["id"])
    control.remove_fault(fault["id"])
    second = control.add_fault("supports", {"type": "delay", "ms": 1})
    control.add_fault("stop", {"type": "delay", "ms": 1})
    assert [f["id"] for f in control.faults()][0] == second["id"]
    control.clear_faults()
    assert control.faults() == []


@pytest.mark.parametrize(
    "call, status",
    [(lambda c: c.add_fault("configuration-read", {"type": "teleport"}), 400),
     (lambda c: c.fault(9999), 404),
     (lambda c: c.slot(99), 404)],
    ids=["unknown behaviour", "unknown fault", "not a slot"],
)
def test_refusals_raise_control_error(simulator, call, status):
    with pytest.raises(ControlError) as caught:
        call(simulator.control)
    assert caught.value.status == status and caught.value.error
    assert simulator.control.faults() == []


def test_values_and_reset(simulator, target):
    simulator.control.set_value(5, 6, 77, flag=True)
    simulator.control.set_value(5, 6, 78)
    assert target.get(5, 6) == 78 and target.get(5, 6, flag=True) == 77
    assert {"first": 5, "second": 6, "persistent": 77, "working": 78} in simulator.control.values()
    simulator.control.add_fault("stop", {"type": "delay", "ms": 1})
    logged_before_fence(simulator, target)
    simulator.control.reset()
    assert simulator.control.value(5, 6) == {"first": 5, "second": 6, "persistent": 0,
                                             "working": 0}
    assert simulator.control.faults() == [] and simulator.control.requests() == []


def test_slots_follow_a_download(simulator, target):
    target.start_download(1)
    target.write_block(1, [1, 2, 3])
    assert simulator.control.slot(1) == {"first": 1, "state": "receiving", "words": 3}
    target.stop_download(1)
    slot = simulator.control.slot(1)
    assert (slot["state"], slot["size"]) == ("stored", 12)
