"""The package says what the dmtevbus tool says: the library's one status
catalogue, and the same message for the same fault."""

import json
import os
import socket
import subprocess
from importlib import resources
from pathlib import Path

import pytest

import dmtevbus
from conftest import NO_TARGET_ADDRESS

TABLE = "status_catalogue.json"
REPOSITORY = Path(__file__).resolve().parents[2]
SOURCE_TABLE = REPOSITORY / "adapter" / TABLE


def test_the_package_ships_the_librarys_catalogue():
    shipped = resources.files("dmtevbus").joinpath(TABLE).read_bytes()
    assert shipped == SOURCE_TABLE.read_bytes()


def test_every_status_of_the_catalogue_has_a_constant_and_a_class():
    table = json.loads(SOURCE_TABLE.read_text())
    for row in table["statuses"]:
        constant = row["name"].upper().replace("-", "_")
        assert getattr(dmtevbus, constant) == row["status"]
        if row["status"] != 0:
            error = dmtevbus.errors.error_for_status(row["status"], "what", from_create=True)
            assert error.status_name == row["name"]
            assert error.sentence == row["sentence"]


def test_from_the_source_tree_an_error_is_the_error():
    # PYTHONPATH=python, nothing installed: the words still come, from the
    # library, and the statuses from the project's catalogue.
    script = ("import dmtevbus\n"
              "try:\n"
              f"    dmtevbus.Target({NO_TARGET_ADDRESS!r})\n"
              "except dmtevbus.CreateFailedError as error:\n"
              "    print(type(error).__name__, error.status_name)\n")
    done = subprocess.run(
        ["/usr/bin/python3", "-c", script], capture_output=True, text=True, timeout=120,
        cwd=REPOSITORY, env={**os.environ, "PYTHONPATH": str(REPOSITORY / "python")})
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["NoLocatorError", "no-locator"]


# A target-error worded from what the Target knows: the HTTP status, and
# libcurl's connect limit only for a request without a time limit that got
# no reply.
@pytest.mark.parametrize("http_status, time_limited, expected, names_connect_limit", [
    (404, True, "refused the request with HTTP status 404", False),
    (503, False, "refused the request with HTTP status 503", False),
    (200, True, "an error document that gives no code (HTTP status 200)", False),
    (0, True, "refused the request with an HTTP status of 300 or more", False),
    (0, False, "refused the request with an HTTP status of 300 or more", True),
])
def test_a_target_error_says_what_is_known(http_status, time_limited, expected,
                                           names_connect_limit):
    sentence = dmtevbus._sentences.target_error_sentence(http_status, time_limited)
    assert expected in sentence
    assert ("libcurl's connect limit" in sentence) == names_connect_limit


def run_tool(*arguments):
    tool = os.environ.get("DMTEVBUS_TOOL", "dmtevbus")
    done = subprocess.run([tool, "--json", *arguments], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 1, done.stderr
    return json.loads(done.stdout)


def same_as_tool(error, tool):
    return (error.status, error.status_name, str(error)) == (
        tool["status"], tool["statusName"], tool["message"])


def unused_port(host):
    # Bound but not listening: a connection to it is refused.
    probe = socket.socket()
    probe.bind((host, 0))
    return probe


# A fault on every configuration read.
READ_FAULTS = [
    ("HTTP error status", {"type": "status", "status": 503}),
    ("the target's own code", {"type": "error", "code": -123, "status": 200}),
    ("the target's code -1", {"type": "error", "code": -1, "status": 200}),
    ("the target's code equal to a library status", {"type": "error", "code": -52023,
                                                      "status": 200}),
    ("a reply that does not decode", {"type": "garbage", "body": "not-json"}),
    ("transfer failed", {"type": "close"}),
]


@pytest.mark.parametrize("behaviour", [row[1] for row in READ_FAULTS],
                         ids=[row[0] for row in READ_FAULTS])
def test_read_failures_read_as_the_tools(simulator, target, behaviour):
    simulator.control.add_fault("configuration-read", behaviour)
    with pytest.raises(dmtevbus.DmTEVBusError) as caught:
        target.get(3, 17)
    tool = run_tool("--host", simulator.host, "get", "3", "17")
    assert same_as_tool(caught.value, tool)


def test_cannot_connect_reads_as_the_tools(simulator):
    with unused_port(simulator.host) as probe:
        simulator.control.add_fault("locator", {"type": "port", "port": probe.getsockname()[1]})
        with dmtevbus.Target(simulator.host) as target:
            with pytest.raises(dmtevbus.ConnectFailedError) as caught:
                target.set(3, 17, 1)
        tool = run_tool("--host", simulator.host, "set", "3", "17", "1")
    assert same_as_tool(caught.value, tool)


def test_create_failed_reads_as_the_tools():
    with pytest.raises(dmtevbus.CreateFailedError) as caught:
        dmtevbus.Target(NO_TARGET_ADDRESS)
    tool = run_tool("--host", NO_TARGET_ADDRESS, "get", "3", "17")
    assert same_as_tool(caught.value, tool)


# What no fault of the simulator produces, by the table's rules
# (docs/status-sentences.md): the status, whether it came from create,
# the row or template, and the class.
TABLE_CASES = [
    (43, False, "not-created", dmtevbus.NotCreatedError),
    (-52023, False, "aborted", dmtevbus.TransferFailedError),
    (-52007, False, "timed-out", dmtevbus.TimedOutError),
    (-52030, False, "target-busy", dmtevbus.TargetBusyError),
    (-1, True, "create-failed", dmtevbus.CreateFailedError),
    (-1, False, "target-code", dmtevbus.TargetRefusedError),
    (1, False, "libcurl-or-target-code", dmtevbus.TransferFailedError),
    (2**31 - 1, False, "target-code", dmtevbus.TargetRefusedError),
    # A refusal without a usable code keeps a class apart from the target's
    # own code, although its name would make the same class name.
    (-52039, False, "target-refused", dmtevbus.RefusedWithoutCodeError),
    (-52038, False, "download-refused", dmtevbus.DownloadRefusedError),
]


@pytest.mark.parametrize("status, from_create, name, cls", TABLE_CASES)
def test_statuses_no_fault_produces(status, from_create, name, cls):
    table = json.loads(SOURCE_TABLE.read_text())
    rows = {row["name"]: row["sentence"] for row in table["statuses"]}
    rows.update({entry["name"]: entry["sentence"]
                 for entry in (table["targetCode"], table["libcurlOrTargetCode"])})
    error = dmtevbus.errors.error_for_status(status, "what", from_create)
    assert (type(error), error.status_name) == (cls, name)
    expected = rows[name].replace("{status}", str(status))
    # libcurl's own text for its code 1.
    expected = expected.replace("{libcurl}", "Unsupported protocol")
    assert error.sentence == expected
