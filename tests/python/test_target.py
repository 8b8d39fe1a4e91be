"""Target against the simulator: round trips, downloads, several targets
on threads, time limits and host texts."""

import array
import gc
import threading
import time
import os
import struct

import pytest

import dmtevbus
from dmtevbus.testing import Simulator

from conftest import established_to, logged_before_fence, logged_with_a_new_target, web_paths


@pytest.mark.parametrize(
    "writes, persistent, working",
    [
        ([(42, True)], 42, 42),
        ([(42, False)], 0, 42),
        ([(7, True), (9, False)], 7, 9),
        ([(0xFFFFFFFF, True)], 0xFFFFFFFF, 0xFFFFFFFF),
    ],
    ids=["persistent", "working only", "working over persistent", "largest value"],
)
def test_values_round_trip_with_the_flag(simulator, target, writes, persistent, working):
    for value, flag in writes:
        target.set(3, 17, value, flag=flag)
    assert target.get(3, 17, flag=True) == persistent
    assert target.get(3, 17) == working
    stored = simulator.control.value(3, 17)
    assert (stored["persistent"], stored["working"]) == (persistent, working)


def test_addresses_reach_the_target_as_given(simulator, target):
    target.set(0xFFFFFFFF, 0, 5)
    target.set(0, 0xFFFFFFFF, 6)
    assert simulator.control.value(0xFFFFFFFF, 0)["working"] == 5
    assert simulator.control.value(0, 0xFFFFFFFF)["working"] == 6


def test_supports_firmware_only_for_slots(simulator, target):
    assert target.supports_firmware(0) is True
    assert target.supports_firmware(simulator.slots - 1) is True
    assert target.supports_firmware(simulator.slots) is False


def test_blocks_are_stored_byte_for_byte(simulator, target):
    # Signed and unsigned words, an array, and an empty block.
    target.start_download(1)
    target.write_block(1, [1, -1, 0x80000000, 0x7FFFFFFF])
    target.write_block(1, [])
    target.write_block(1, array.array("I", [0xDEADBEEF]))
    target.stop_download(1)
    expected = struct.pack("<iiIiI", 1, -1, 0x80000000, 0x7FFFFFFF, 0xDEADBEEF)
    assert simulator.image(1) == expected


def test_flash_stores_the_image_and_reports_progress(simulator, target):
    image = os.urandom(4 * 1000)
    seen = []
    result = target.flash(2, image, block_words=300, progress=lambda s, t: seen.append((s, t)))
    assert simulator.image(2) == image
    assert seen == [(300, 1000), (600, 1000), (900, 1000), (1000, 1000)]
    assert (result.bytes, result.words, result.blocks, result.attempts) == (4000, 1000, 4, 1)
    slot = simulator.control.slot(2)
    assert (slot["state"], slot["size"]) == ("stored", 4000)


@pytest.mark.parametrize("as_text", [False, True], ids=["Path", "str"])
def test_flash_reads_an_image_file(simulator, target, tmp_path, as_text):
    image = bytes(range(256)) * 4
    path = tmp_path / "image.bin"
    path.write_bytes(image)
    target.flash(0, str(path) if as_text else path)
    assert simulator.image(0) == image


# A refused block, and a connection closed under a block: the restart then
# runs on a new connection, which the download belongs to.
@pytest.mark.parametrize("behaviour", [{"type": "status", "status": 503}, {"type": "close"}],
                         ids=["refused", "connection closed"])
def test_flash_retry_restarts_the_whole_download(simulator, quiet_target, behaviour):
    target = quiet_target
    simulator.control.add_fault("write", behaviour, first=1, trigger={"type": "next", "count": 1})
    image = os.urandom(4 * 10)
    seen = []
    result = target.flash(1, image, block_words=4, progress=lambda s, t: seen.append(s), retries=1)
    assert result.attempts == 2
    assert [e.what for e in result.retried] == ["sending the firmware failed after 0 of 10 words"]
    # The report tells the first cause although the flash succeeded.
    report = result.report
    assert (report.status, report.attempts, report.stage, report.words_sent) == (0, 2, "done", 10)
    assert (report.first_failure_stage, report.first_failure) == \
        ("write", result.retried[0].status)
    assert report.first_failure_http_status == result.retried[0].http_status
    assert simulator.image(1) == image
    # The first block failed, so the restart began again from nothing.
    assert seen == [4, 8, 10]
    paths = web_paths(logged_before_fence(simulator, target), "GET")
    assert sum("StartDownload/1" in p for p in paths) == 2
    assert sum("StopDownload/1" in p for p in paths) == 1


REFUSED = {"type": "status", "status": 503}
AFTER_THE_FIRST = {"type": "after", "count": 1}

# Faults (kind, trigger) on firmware 1, the failure raised, its attempt and
# the attempts before it (stage, what). The last one's failure is raised,
# counted as the tool counts it.
FAILED_FLASHES = [
    ("every write but the first refused", [("write", AFTER_THE_FIRST)],
     "sending the firmware failed after 0 of 10 words", 3,
     [("write", "sending the firmware failed after 4 of 10 words"),
      ("write", "sending the firmware failed after 0 of 10 words")]),
    # A refused new start is that attempt's failure; the next one starts
    # again, since the target may still be busy with the download given up.
    ("a write refused, then every new start",
     [("write", AFTER_THE_FIRST), ("start", AFTER_THE_FIRST)],
     "starting the firmware download failed", 3,
     [("write", "sending the firmware failed after 4 of 10 words"),
      ("start", "starting the firmware download failed")]),
]


@pytest.mark.parametrize("faults, what, attempts, retried", [row[1:] for row in FAILED_FLASHES],
                         ids=[row[0] for row in FAILED_FLASHES])
def test_failed_flash_is_not_stopped(simulator, quiet_target, faults, what, attempts, retried):
    target = quiet_target
    for kind, trigger in faults:
        simulator.control.add_fault(kind, REFUSED, first=1, trigger=trigger)
    with pytest.raises(dmtevbus.TargetStatusError) as caught:
        target.flash(1, bytes(4 * 10), block_words=4, retries=2)
    assert str(caught.value).startswith(f"{what} (attempt {attempts} of 3): ")
    # The first cause, which the last may only follow from.
    assert str(caught.value).endswith(
        "; the first attempt ended with sending the firmware failed after 4 of 10 words "
        "(target-error, HTTP status 503)")
    assert caught.value.attempts == attempts
    assert [(e.stage, e.what) for e in caught.value.retried] == retried
    assert all((e.status_name, e.http_status) == ("target-error", 503)
               for e in caught.value.retried)
    report = caught.value.report
    assert (report.attempts, report.first_failure_stage, report.first_failure_name) == \
        (attempts, "write", "target-error")
    paths = web_paths(logged_before_fence(simulator, target))
    assert sum("StartDownload/1" in p for p in paths) == attempts
    # A stop would make the target keep the partial image.
    assert not any("StopDownload" in p for p in paths)
    assert simulator.control.slot(1)["state"] == "receiving"


@pytest.mark.parametrize("kind, attempts, what", [
    ("supports", 0, "asking whether the target takes firmware for 1 failed"),
    ("start", 1, "starting the firmware download failed (attempt 1 of 3)"),
])
def test_a_failed_support_query_or_start_is_not_retried(simulator, quiet_target, kind, attempts,
                                                        what):
    target = quiet_target
    simulator.control.add_fault(kind, {"type": "status", "status": 503}, first=1)
    with pytest.raises(dmtevbus.TargetStatusError) as caught:
        target.flash(1, bytes(4 * 10), block_words=4, retries=2)
    assert str(caught.value).startswith(what + ": ")
    assert (caught.value.attempts, caught.value.report.stage) == (attempts, kind)
    log = logged_before_fence(simulator, target)
    asked = "SupportsDownload/1" if kind == "supports" else "StartDownload/1"
    assert sum(asked in p for p in web_paths(log, "GET")) == 1
    assert not web_paths(log, "PUT")


def test_a_stalled_target_delays_no_other_and_times_out(simulator):
    # Two Targets at once, each on a thread of its own; one target holds
    # its reads without an answer. The other's calls go on meanwhile, and
    # the stalled call ends at its Target's time limit.
    with Simulator() as other:
        simulator.control.add_fault("configuration-read", {"type": "hold", "ms": 600000})
        with dmtevbus.Target(simulator.host, timeout=5) as stalled, \
                dmtevbus.Target(other.host) as answering:
            outcome = []

            def read_stalled():
                try:
                    stalled.get(1, 1)
                except dmtevbus.DmTEVBusError as error:
                    outcome.append(error)

            thread = threading.Thread(target=read_stalled)
            thread.start()
            for value in range(20):
                answering.set(2, 2, value)
                assert answering.get(2, 2) == value
            # Far less than the limit has passed: the held read still waits.
            assert thread.is_alive()
            thread.join()
    assert [type(e) for e in outcome] == [dmtevbus.TimedOutError]
    assert outcome[0].status == dmtevbus.TIMED_OUT
    assert isinstance(outcome[0], dmtevbus.TargetStatusError)
    # Named as the tool names its --timeout.
    assert str(outcome[0]).endswith(" (timeout 5 s)")


# A limit set later holds for the next request; 0 takes it away, as the
# tool's --timeout 0 does.
@pytest.mark.parametrize("limit, shown, timed_out", [
    (0.5, 0.5, True),
    (0, None, False),
    (None, None, False),
], ids=["half a second", "0", "None"])
def test_a_time_limit_of_zero_means_none(simulator, quiet_target, limit, shown, timed_out):
    target = quiet_target
    simulator.control.add_fault("configuration-read", {"type": "delay", "ms": 1500},
                                first=4, second=4)
    target.timeout = limit
    assert target.timeout == shown
    if timed_out:
        with pytest.raises(dmtevbus.TimedOutError, match=r" \(timeout 0\.5 s\)$"):
            target.get(4, 4)
    else:
        assert target.get(4, 4) == 0


def test_a_second_call_on_a_busy_target_is_refused_at_once(simulator, quiet_target):
    target = quiet_target
    simulator.control.add_fault("configuration-read", {"type": "delay", "ms": 3000},
                                first=1, second=1)
    thread = threading.Thread(target=lambda: target.get(1, 1))
    thread.start()
    # The Target is taken once the read has begun.
    while not target._busy.locked() and thread.is_alive():
        time.sleep(0.001)
    with pytest.raises(dmtevbus.TargetBusyError) as caught:
        target.set(2, 2, 5)
    assert caught.value.status == dmtevbus.TARGET_BUSY
    thread.join()
    # The refused call sent nothing.
    assert [p for p in web_paths(logged_before_fence(simulator, target), "PUT")] == []


@pytest.mark.parametrize("host, status", [
    ("127.0.30.010", dmtevbus.BAD_HOST_TEXT),
    ("0127.0.30.1", dmtevbus.BAD_HOST_TEXT),
    ("{} ", dmtevbus.BAD_HOST_TEXT),
    ("::1", dmtevbus.IPV6_NOT_SUPPORTED),
], ids=["octal part", "leading zero", "trailing blank", "IPv6"])
def test_host_texts_that_are_no_plain_address_are_refused(simulator, host, status):
    with pytest.raises(dmtevbus.CreateFailedError) as caught:
        dmtevbus.Target(host.format(simulator.host))
    assert caught.value.status == status


def test_open_against_a_silent_locator_ends_at_the_limit(simulator):
    simulator.control.add_fault("locator", {"type": "hold", "ms": 600000})
    with pytest.raises(dmtevbus.DmTEVBusError) as caught:
        dmtevbus.Target(simulator.host, timeout=1.25)
    assert caught.value.status == dmtevbus.TIMED_OUT
    assert str(caught.value).endswith(" (timeout 1.25 s)")


def test_an_exception_from_progress_cancels_the_flash(simulator, quiet_target):
    target = quiet_target

    def progress(sent, total):
        if sent >= 8:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        target.flash(1, bytes(4 * 20), block_words=4, progress=progress, retries=3)
    paths = web_paths(logged_before_fence(simulator, target))
    # Two blocks, then nothing: no further block, no stop, no retry.
    assert sum("/Write/" in p for p in paths) == 2
    assert not any("StopDownload" in p for p in paths)
    assert sum("StartDownload/1" in p for p in paths) == 1


def test_a_dropped_target_gives_its_connection_back(simulator):
    # Opened without with or close(), used, and dropped.
    target = dmtevbus.Target(simulator.host)
    target.set(1, 1, 5)
    assert established_to(simulator.host, simulator.web_port) == 1
    del target
    gc.collect()
    assert established_to(simulator.host, simulator.web_port) == 0
    with dmtevbus.Target(simulator.host) as again:
        assert again.get(1, 1) == 5


def test_a_closed_target_sends_nothing(simulator):
    with dmtevbus.Target(simulator.host) as target:
        logged_before_fence(simulator, target)
    assert not target.is_open
    target.close()
    simulator.control.clear_requests()
    calls = [
        lambda: target.get(1, 2),
        lambda: target.set(1, 2, 3),
        lambda: target.supports_firmware(0),
        lambda: target.start_download(0),
        lambda: target.write_block(0, [1]),
        lambda: target.stop_download(0),
        lambda: target.flash(0, b"\0\0\0\0"),
    ]
    for call in calls:
        with pytest.raises(dmtevbus.NotCreatedError) as caught:
            call()
        assert caught.value.status == dmtevbus.NOT_CREATED
    # Only the new Target's question to the locator.
    assert [e["server"] for e in logged_with_a_new_target(simulator)] == ["locator"]
