"""Every exception class, each produced by a real fault of the simulator."""

import pytest

import dmtevbus
from conftest import NO_TARGET_ADDRESS, logged_before_fence, web_paths


def check_error(error, cls, status, what, from_create=False):
    assert type(error) is cls
    assert isinstance(error, dmtevbus.DmTEVBusError)
    assert error.status == status
    if status == dmtevbus.TARGET_ERROR:
        # A refusal names its HTTP status, as the tool does; the Target has
        # a time limit, so libcurl's connect limit is no part of it.
        assert error.sentence == ("the target's web server refused the request with HTTP "
                                  f"status {error.http_status}")
    else:
        assert error.sentence == dmtevbus.describe_status(status, from_create)
    assert str(error) == f"{what}: {error.sentence}"


# A fault on configuration reads of 3/17, the class and status the host
# sees. Statuses of 300 or more hide the target's own code.
READ_FAULTS = [
    ("HTTP error status", {"type": "status", "status": 503},
     dmtevbus.TargetStatusError, dmtevbus.TARGET_ERROR),
    ("error document under 404", {"type": "error", "code": -123, "status": 404},
     dmtevbus.TargetStatusError, dmtevbus.TARGET_ERROR),
    ("error document under 200", {"type": "error", "code": -123, "status": 200},
     dmtevbus.TargetRefusedError, -123),
    # -1 is the library's only from create; from a request it is the target's.
    ("code -1 under 200", {"type": "error", "code": -1, "status": 200},
     dmtevbus.TargetRefusedError, -1),
    # A code that is one of the library's statuses reads as the library's.
    ("code -52024 under 200", {"type": "error", "code": -52024, "status": 200},
     dmtevbus.ConnectFailedError, dmtevbus.CONNECT_FAILED),
    ("not JSON", {"type": "garbage", "body": "not-json"},
     dmtevbus.InvalidReplyError, dmtevbus.INVALID_VALUE),
    ("out of range", {"type": "garbage", "body": "out-of-range"},
     dmtevbus.InvalidReplyError, dmtevbus.INVALID_VALUE),
    ("wrong type", {"type": "garbage", "body": "wrong-type"},
     dmtevbus.InvalidReplyError, dmtevbus.INVALID_VALUE),
    ("closed before replying", {"type": "close"},
     dmtevbus.TransferFailedError, dmtevbus.TRANSFER_FAILED),
]


@pytest.mark.parametrize("behaviour, cls, status", [row[1:] for row in READ_FAULTS],
                         ids=[row[0] for row in READ_FAULTS])
def test_read_faults(simulator, target, behaviour, cls, status):
    target.set(3, 17, 42)
    # Every time: libcurl sends a read again once when a reused connection
    # closes without a reply.
    simulator.control.add_fault("configuration-read", behaviour, first=3, second=17)
    with pytest.raises(dmtevbus.DmTEVBusError) as caught:
        target.get(3, 17)
    check_error(caught.value, cls, status, "reading 3/17 failed")
    # The connection stays usable after a failed request.
    simulator.control.clear_faults()
    assert target.get(3, 17) == 42


def test_target_refused_carries_its_code(simulator, target):
    simulator.control.add_fault("start", {"type": "error", "code": -40999, "status": 200})
    with pytest.raises(dmtevbus.TargetRefusedError) as caught:
        target.start_download(0)
    assert caught.value.code == -40999
    check_error(caught.value, dmtevbus.TargetRefusedError, -40999,
                "starting the firmware download failed")


def test_refusal_of_the_simulator_itself(target):
    # A start on an address that is no slot: 404, so the host sees only
    # that the web server answered with an error status.
    with pytest.raises(dmtevbus.TargetStatusError) as caught:
        target.start_download(99)
    check_error(caught.value, dmtevbus.TargetStatusError, dmtevbus.TARGET_ERROR,
                "starting the firmware download failed")


def test_supports_reply_that_does_not_decode(simulator, target):
    simulator.control.add_fault("supports", {"type": "garbage", "body": "wrong-type"})
    with pytest.raises(dmtevbus.InvalidReplyError):
        target.supports_firmware(0)


# Why the target could not be found: the class and status of each cause.
OPEN_FAILURES = [
    ("no locator", None, dmtevbus.NoLocatorError, "NO_LOCATOR"),
    # Reached, but it said nothing.
    ("locator closes", {"type": "refuse"}, dmtevbus.NoWebServerError, "NO_WEB_SERVER"),
    ("locator names no port", {"type": "garbage-line"}, dmtevbus.NoWebServerError,
     "NO_WEB_SERVER"),
]


@pytest.mark.parametrize("locator, cls, constant", [row[1:] for row in OPEN_FAILURES],
                         ids=[row[0] for row in OPEN_FAILURES])
def test_create_failed(simulator, locator, cls, constant):
    host = NO_TARGET_ADDRESS
    if locator is not None:
        simulator.control.add_fault("locator", locator)
        host = simulator.host
    with pytest.raises(dmtevbus.CreateFailedError) as caught:
        dmtevbus.Target(host)
    check_error(caught.value, cls, getattr(dmtevbus, constant),
                f"cannot reach the target at {host}", from_create=True)
    # Nothing stays open: the next Target opens.
    simulator.control.clear_faults()
    with dmtevbus.Target(simulator.host) as target:
        assert target.supports_firmware(0)


def test_an_http_refusal_names_its_status(target):
    with pytest.raises(dmtevbus.TargetStatusError) as caught:
        target.start_download(99)
    assert caught.value.http_status == 404


def test_cannot_connect_once_the_simulator_stopped(simulator, target):
    simulator.stop()
    with pytest.raises(dmtevbus.ConnectFailedError) as caught:
        target.set(1, 2, 3)
    check_error(caught.value, dmtevbus.ConnectFailedError, dmtevbus.CONNECT_FAILED,
                "writing 1/2 failed")


def test_not_created(simulator):
    target = dmtevbus.Target(simulator.host)
    target.close()
    with pytest.raises(dmtevbus.NotCreatedError) as caught:
        target.stop_download(0)
    check_error(caught.value, dmtevbus.NotCreatedError, dmtevbus.NOT_CREATED,
                "ending the firmware download failed")


def test_firmware_not_supported(simulator, quiet_target):
    target = quiet_target
    with pytest.raises(dmtevbus.FirmwareNotSupportedError) as caught:
        target.flash(simulator.slots, b"\1\2\3\4", retries=3)
    assert (caught.value.status, caught.value.first) == (dmtevbus.FIRMWARE_NOT_SUPPORTED,
                                                         simulator.slots)
    assert caught.value.status_name == "firmware-not-supported"
    assert str(caught.value) == (
        f"flashing failed: the target does not accept firmware for {simulator.slots}")
    # Asked once, not retried, nothing started.
    assert [p.rsplit("/", 2)[-2] for p in web_paths(logged_before_fence(simulator, target))] == [
        "SupportsDownload"]

