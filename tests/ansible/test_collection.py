"""The collection dmtevbus.target as a user runs it: its example
playbooks against six simulators with forks, check mode, the version check
of a firmware update, a failing target among good ones, its documentation
and ansible-lint."""

import json
import os
import subprocess
import threading

import pytest

from conftest import EXAMPLES, REPO

# The example playbooks' values, in their start state 0 on a simulator.
CONFIGURED = {(3, 17, True): 42, (3, 18, False): 1000}
VERSION = (1, 1)


def stats(report):
    return report["stats"]


def failures(report):
    """The failed results' messages, for an assertion's text."""
    return ["%s %s: %s" % (entry["task"]["name"], host, result.get("msg"))
            for play in report["plays"] for entry in play["tasks"]
            for host, result in entry["hosts"].items() if result.get("failed")]


def firmware_paths(requests):
    return [path for method, path in requests if "/firmware/" in path]


@pytest.fixture
def image(tmp_path):
    path = tmp_path / "drive-7.bin"
    path.write_bytes(bytes(range(256)) * 20)  # 1280 words: five blocks
    return path


@pytest.fixture
def booting(fleet):
    """Plays the drives' start with a new image: once a slot holds one, the
    drive reports the new version, as the rolling update waits for."""
    stop = threading.Event()

    def boot():
        while not stop.is_set():
            for simulator in fleet.simulators:
                if (simulator.control.slot(0)["state"] == "stored"
                        and simulator.control.value(*VERSION)["working"] != 7):
                    simulator.control.set_value(*VERSION, 7)
            stop.wait(0.05)

    thread = threading.Thread(target=boot, daemon=True)
    thread.start()
    yield
    stop.set()
    thread.join()


def test_values_are_set_once_and_a_second_run_changes_nothing(fleet):
    code, report = fleet.play(EXAMPLES / "configure.yml")
    assert code == 0, failures(report)
    assert {host: (counts["changed"], counts["failures"]) for host, counts in stats(report).items()} \
        == {host: (1, 0) for host in fleet.hosts}
    for simulator in fleet.simulators:
        for (first, second, flag), value in CONFIGURED.items():
            stored = simulator.control.value(first, second)
            assert stored["working"] == value
            assert stored["persistent"] == (value if flag else 0)

    for simulator in fleet.simulators:
        simulator.control.clear_requests()
    code, report = fleet.play(EXAMPLES / "configure.yml")
    assert code == 0, failures(report)
    assert {host: counts["changed"] for host, counts in stats(report).items()} == \
        {host: 0 for host in fleet.hosts}
    for host, requests in fleet.web_requests().items():
        assert requests and all(method == "GET" for method, _ in requests), host


def test_check_mode_sends_no_write_and_shows_the_difference(fleet, image):
    for simulator in fleet.simulators:
        simulator.control.clear_requests()
    code, report = fleet.play(EXAMPLES / "configure.yml", "--check", "--diff")
    assert code == 0, failures(report)
    assert all(counts["changed"] == 1 for counts in stats(report).values())
    items = fleet.results(report, "Ensure the configuration values")["drive-1"]["results"]
    assert [item["diff"]["after"] for item in items] == \
        ["3/17 persistent value: 42\n", "3/18 working value: 1000\n"]
    assert [item["diff"]["before"] for item in items] == \
        ["3/17 persistent value: 0\n", "3/18 working value: 0\n"]
    # Each diff names its target, so that many hosts' diffs can be told apart.
    address = fleet.by_host()["drive-1"].host
    assert [item["diff"]["before_header"] for item in items] == \
        ["%s 3/17" % address, "%s 3/18" % address]

    code, report = fleet.play(EXAMPLES / "rolling_update.yml", "--check", "--diff",
                              extra_vars={"firmware_image": str(image), "firmware_version": 7})
    assert code == 0, failures(report)
    flashes = fleet.results(report, "Flash the image unless the drive runs it already")
    assert {host: (result["changed"], result["flashed"], result["version_before"])
            for host, result in flashes.items()} == {host: (True, True, 0) for host in fleet.hosts}
    assert flashes["drive-1"]["msg"] == "would flash 5120 bytes (1280 words) to slot 0"
    assert flashes["drive-1"]["diff"] == {
        "before_header": "%s slot 0" % address, "after_header": "%s slot 0" % address,
        "before": "slot 0 version: 0\n", "after": "slot 0 version: 7\n"}

    for host, requests in fleet.web_requests().items():
        assert requests, host
        assert [r for r in requests if r[0] != "GET" or "/firmware/" in r[1]] == [], host
    for simulator in fleet.simulators:
        assert simulator.control.slot(0)["state"] == "idle"
        assert simulator.control.value(3, 17)["working"] == 0


def test_a_firmware_update_with_the_version_check_is_skipped_the_second_time(
        fleet, image, booting):
    extra = {"firmware_image": str(image), "firmware_version": 7, "version_wait_delay": 1}
    code, report = fleet.play(EXAMPLES / "rolling_update.yml", extra_vars=extra)
    assert code == 0, failures(report)
    flashes = fleet.results(report, "Flash the image unless the drive runs it already")
    for host, simulator in fleet.by_host().items():
        assert simulator.image(0) == image.read_bytes(), host
        result = flashes[host]
        assert (result["changed"], result["bytes"], result["words"], result["attempts"],
                result["version_before"]) == (True, 5120, 1280, 1, 0), host

    for simulator in fleet.simulators:
        simulator.control.clear_requests()
    code, report = fleet.play(EXAMPLES / "rolling_update.yml", extra_vars=extra)
    assert code == 0, failures(report)
    assert all(counts["changed"] == 0 for counts in stats(report).values())
    flashes = fleet.results(report, "Flash the image unless the drive runs it already")
    assert {host: (result["flashed"], result["msg"]) for host, result in flashes.items()} == \
        {host: (False, "the target runs version 7 already; nothing sent") for host in fleet.hosts}
    assert {host: firmware_paths(requests) for host, requests in fleet.web_requests().items()} == \
        {host: [] for host in fleet.hosts}


def test_a_failing_target_is_reported_and_the_others_are_configured(fleet):
    failing = fleet.by_host()["drive-3"]
    failing.control.add_fault("configuration-write", {"type": "status", "status": 503})
    code, report = fleet.play(EXAMPLES / "configure.yml")
    assert code == 2, failures(report)
    counts = stats(report)
    assert counts.pop("drive-3")["failures"] == 1
    assert {host: (c["changed"], c["failures"]) for host, c in counts.items()} == \
        {host: (1, 0) for host in fleet.hosts if host != "drive-3"}
    failed = [item for item in
              fleet.results(report, "Ensure the configuration values")["drive-3"]["results"]
              if item.get("failed")]
    assert len(failed) == 2
    for item in failed:
        assert item["status"] == -70229
        assert item["status_name"] == "target-error"
        assert item["sentence"] and item["sentence"] in item["msg"]
        assert item["msg"].startswith("127.0.20.3: writing ")
    for host, simulator in fleet.by_host().items():
        expected = 0 if host == "drive-3" else 42
        assert simulator.control.value(3, 17)["working"] == expected, host


REFUSED = {"type": "status", "status": 503}

# Per drive: the slot flashed, the faults (kind, trigger), and what the
# firmware module then returns: failed, changed, attempts (None: not
# returned), the stage it ended at and the first failure's stage, status
# and HTTP status.
FLASH_OUTCOMES = {
    "drive-1": (0, [], False, True, 1, "done", None),
    "drive-2": (9, [], True, False, None, "supports",
                ("supports", "firmware-not-supported", 200)),
    "drive-3": (0, [("start", None)], True, False, 1, "start", ("start", "target-error", 503)),
    "drive-4": (0, [("write", {"type": "next", "count": 1})], False, True, 2, "done",
                ("write", "target-error", 503)),
    "drive-5": (0, [("write", None)], True, True, 3, "write", ("write", "target-error", 503)),
}


def test_firmware_returns_what_the_flash_did(fleet, image, tmp_path):
    drives = fleet.by_host()
    for host, (_, faults, *_) in FLASH_OUTCOMES.items():
        for kind, trigger in faults:
            drives[host].control.add_fault(kind, REFUSED, trigger=trigger)
    playbook = tmp_path / "flash.yml"
    playbook.write_text(json.dumps([{
        "hosts": ",".join(FLASH_OUTCOMES),
        "gather_facts": False,
        "tasks": [{
            "name": "Flash",
            "dmtevbus.target.firmware": {
                "host": "{{ ansible_host }}",
                "first": "{{ slots[inventory_hostname] }}",
                "image": str(image),
                "retries": 2,
            },
        }],
    }]))
    slots = {host: outcome[0] for host, outcome in FLASH_OUTCOMES.items()}
    code, report = fleet.play(playbook, extra_vars={"slots": slots})
    assert code == 2
    results = fleet.results(report, "Flash")
    for host, (_, _, failed, changed, attempts, stage, first) in FLASH_OUTCOMES.items():
        result = results[host]
        assert (bool(result.get("failed")), result["changed"], result.get("attempts"),
                result["stage"]) == (failed, changed, attempts, stage), (host, result)
        told = result.get("first_failure")
        assert (told and (told["stage"], told["status_name"], told["http_status"])) == \
            (first or None), (host, told)
        # Each restarted download says why it ended.
        assert len(result.get("retried", [])) == max((attempts or 1) - 1, 0), host
        for earlier in result.get("retried", []):
            assert (earlier["status_name"], earlier["http_status"]) == ("target-error", 503)
    assert drives["drive-4"].image(0) == image.read_bytes()


# The options each module takes, by the names its users write.
OPTIONS = {
    "value": {"host", "first", "second", "value", "flag", "timeout", "retries"},
    "value_info": {"host", "values", "timeout", "retries"},
    "firmware": {"host", "first", "image", "block_words", "retries", "timeout",
                 "version_first", "version_second", "version", "flag"},
}


def ansible(command, cwd=None, **extra):
    environment = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=os.environ["DMTEVBUS_COLLECTIONS"],
                       ANSIBLE_NOCOLOR="1")
    environment.update(extra)
    return subprocess.run(command, env=environment, capture_output=True, text=True, timeout=600,
                          cwd=cwd)


@pytest.mark.parametrize("module", sorted(OPTIONS))
def test_ansible_doc_renders_the_module(module):
    name = "dmtevbus.target." + module
    shown = ansible(["ansible-doc", name])
    assert shown.returncode == 0 and not shown.stderr, shown.stderr
    for heading in ("OPTIONS", "EXAMPLES:", "RETURN VALUES:"):
        assert heading in shown.stdout
    described = json.loads(ansible(["ansible-doc", "--json", name]).stdout)[name]
    assert set(described["doc"]["options"]) == OPTIONS[module]
    assert described["examples"].strip() and described["return"]


def lint(arguments, cwd):
    # The installed collection, named down to its ansible_collections folder,
    # the one form under which ansible-lint checks the modules' options; its
    # cache in the test's folder, not the user's.
    collections = os.path.join(os.environ["DMTEVBUS_COLLECTIONS"], "ansible_collections")
    return ansible(["ansible-lint", "--nocolor", *arguments], cwd=str(cwd), HOME=os.getcwd(),
                   ANSIBLE_COLLECTIONS_PATH=collections)


def test_the_examples_are_lint_clean():
    # From the collection's folder, for its .ansible-lint (offline).
    linted = lint(["examples"], REPO / "ansible")
    assert linted.returncode == 0, linted.stdout + linted.stderr
    # Every task was checked: a rule that gave up on a file says so here.
    assert "Ignored exception" not in linted.stderr, linted.stderr


# An option misspelt in a module's example task fails lint, as the same
# typo on a builtin module does.
@pytest.mark.parametrize("playbook, line", [
    ("configure.yml", '        first: "{{ item.first }}"\n'),
    ("rolling_update.yml", '        first: "{{ firmware_slot }}"\n'),
])
def test_a_misspelt_option_fails_lint(tmp_path, playbook, line):
    text = (EXAMPLES / playbook).read_text()
    assert line in text
    (tmp_path / playbook).write_text(text.replace(line, "        frist: 3\n"))
    (tmp_path / ".ansible-lint").write_text((REPO / "ansible" / ".ansible-lint").read_text())
    linted = lint([playbook], tmp_path)
    assert linted.returncode != 0, linted.stdout + linted.stderr
    assert "args[module]: missing required arguments: first" in linted.stdout, linted.stdout
    assert "Ignored exception" not in linted.stderr, linted.stderr
