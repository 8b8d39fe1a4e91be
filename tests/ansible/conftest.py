"""Six simulators on 127.0.20.1 to 127.0.20.6, one inventory host each,
and ansible-playbook run on them with the collection installed from its
tarball (tests/ansible/run)."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from dmtevbus.testing import Simulator

REPO = Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "ansible" / "examples"
ADDRESSES = ["127.0.20.%d" % n for n in range(1, 7)]


class Fleet:
    """The simulators, an inventory of them, and playbook runs."""

    def __init__(self, simulators, folder):
        self.simulators = simulators
        self.hosts = ["drive-%d" % n for n in range(1, len(simulators) + 1)]
        self.inventory = folder / "inventory.yml"
        self.inventory.write_text(json.dumps({"drives": {
            "hosts": {name: {"ansible_host": sim.host}
                      for name, sim in zip(self.hosts, simulators)},
            # The modules run here, with the interpreter that has the package.
            "vars": {"ansible_connection": "local", "ansible_python_interpreter": sys.executable},
        }}))

    def by_host(self):
        return dict(zip(self.hosts, self.simulators))

    def play(self, playbook, *arguments, extra_vars=None):
        """Runs ansible-playbook with ansible.posix's json callback (Debian's
        ansible package; ansible-core has none); returns its
        exit code and the parsed report."""
        command = ["ansible-playbook", "-i", str(self.inventory), str(playbook), *arguments]
        if extra_vars:
            command += ["-e", json.dumps(extra_vars)]
        environment = dict(
            os.environ,
            ANSIBLE_COLLECTIONS_PATH=os.environ["DMTEVBUS_COLLECTIONS"],
            ANSIBLE_STDOUT_CALLBACK="ansible.posix.json",
            ANSIBLE_FORKS="6",
            ANSIBLE_NOCOLOR="1",
            ANSIBLE_RETRY_FILES_ENABLED="0",
            ANSIBLE_HOST_KEY_CHECKING="0",
            ANSIBLE_LOCAL_TEMP=str(self.inventory.parent / "ansible-tmp"),
            ANSIBLE_REMOTE_TEMP=str(self.inventory.parent / "ansible-tmp"),
        )
        ran = subprocess.run(command, env=environment, capture_output=True, text=True,
                             cwd=str(self.inventory.parent), timeout=600)
        try:
            report = json.loads(ran.stdout)
        except ValueError:
            raise AssertionError("ansible-playbook printed no report:\n%s\n%s"
                                 % (ran.stdout, ran.stderr)) from None
        return ran.returncode, report

    def results(self, report, task):
        """Each host's result of the task named ``task``, over every play."""
        found = {}
        for play in report["plays"]:
            for entry in play["tasks"]:
                if entry["task"]["name"] == task:
                    found.update(entry["hosts"])
        return found

    def web_requests(self):
        """Each host's logged web requests, as (method, path)."""
        return {name: [(e["method"], e["path"]) for e in sim.control.requests()
                       if e["server"] == "web"]
                for name, sim in self.by_host().items()}


@pytest.fixture(scope="session")
def simulators():
    started = []
    try:
        for address in ADDRESSES:
            simulator = Simulator(address=address, slots=2)
            simulator.start()
            started.append(simulator)
        yield started
    finally:
        for simulator in started:
            simulator.stop()


@pytest.fixture
def fleet(simulators, tmp_path):
    """The six simulators in their start state, and an inventory of them."""
    for simulator in simulators:
        simulator.control.reset()
    return Fleet(simulators, tmp_path)
