"""The target simulator as a test instrument.

:class:`Simulator` starts ``dmtevbus-target`` on a free loopback address
with a temporary firmware folder and a control port, and stops it by its
process id; :class:`ControlClient` speaks its control API (values, slots,
faults and the request log), so a script injects a fault in one line::

    with Simulator() as sim, Target(sim.host) as target:
        sim.control.add_fault("configuration-read", {"type": "status", "status": 503})
        target.get(3, 17)  # raises TargetStatusError

For pytest, the fixture ``dmtevbus_simulator`` gives a started Simulator
(registered as a plugin when the package is installed; else add
``pytest_plugins = ["dmtevbus.testing"]`` to a conftest.py).
"""

from __future__ import annotations

import collections
import http.client
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path
from typing import (Any, Callable, Deque, Dict, Iterable, Iterator, List, Optional, Sequence,
                    Tuple, Union)

__all__ = [
    "PROGRAM_VARIABLE",
    "ControlClient",
    "ControlError",
    "Simulator",
    "SimulatorError",
    "addresses_from",
    "dmtevbus_simulator",
    "start_simulator",
]

#: Environment variable naming the simulator program, when it is not
#: ``dmtevbus-target`` on the PATH.
PROGRAM_VARIABLE = "DMTEVBUS_TARGET"

# Exit code of a simulator whose address or ports are taken.
_EXIT_ADDRESS_TAKEN = 3
# Loopback addresses tried when none is given: 127.0.14.1 to 127.0.14.254,
# from an offset of the process id, so parallel test processes spread out
# and rarely meet; a taken address is skipped.
_ADDRESS_PREFIX = "127.0.14."
_START_SECONDS = 30.0
_STOP_SECONDS = 15.0


class SimulatorError(RuntimeError):
    """The simulator could not be started; the message has its output."""


def addresses_from(prefix: str, count: int = 254, salt: int = 0) -> Iterator[str]:
    """The loopback addresses ``prefix1`` to ``prefix<count>``, each once,
    beginning at an offset of the process id (and ``salt``), so that test
    processes running side by side rarely try the same one first."""
    offset = (os.getpid() + salt) % count
    for tried in range(count):
        yield f"{prefix}{1 + (offset + tried) % count}"


def _end_process(process: subprocess.Popen) -> Optional[int]:
    # By its own process id: SIGTERM, and SIGKILL only if it does not end
    # within a generous bound.
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(_STOP_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


def start_simulator(
    spawn: Callable[[str, str], subprocess.Popen],
    ready_file: Union[str, "os.PathLike[str]"],
    addresses: Iterable[str],
    timeout: float = _START_SECONDS,
) -> Tuple[subprocess.Popen, Dict[str, Any]]:
    """Starts ``dmtevbus-target`` on the first of ``addresses`` whose
    locator port is free, and returns its process and its ready file.

    ``spawn(address, ready_file)`` starts the program with ``--address
    ADDRESS --ready-file READY_FILE`` and whatever else it needs. The ready
    file (``address``, ``web_port``, ``locator_port``, ``https_port``,
    ``control_port``, ``pid``) is the one way to learn where a simulator
    listens; its start-up line is for people. A simulator whose address is
    taken (exit code 3) is waited for and the next address tried; one that
    ends otherwise, or does not get ready within ``timeout`` seconds, raises
    :class:`SimulatorError` (ended; its exit code in the message).
    """
    ready = Path(ready_file)
    tried = []
    for address in addresses:
        tried.append(address)
        # A file left by an earlier run would look ready at once.
        ready.unlink(missing_ok=True)
        process = spawn(address, str(ready))
        deadline = time.monotonic() + timeout
        while not ready.is_file() and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        if ready.is_file():
            # Renamed into place whole: once there, it is complete.
            return process, json.loads(ready.read_text())
        code = _end_process(process)
        if code != _EXIT_ADDRESS_TAKEN:
            reason = f"exit code {code}" if process.poll() is not None else "not ready in time"
            raise SimulatorError(f"the simulator on {address} did not start ({reason})")
    raise SimulatorError(f"every address tried was taken: {', '.join(tried) or 'none'}")


class ControlError(RuntimeError):
    """The control API refused a call: ``status`` is the HTTP status,
    ``error`` the simulator's sentence."""

    def __init__(self, status: int, error: str, call: str) -> None:
        self.status: int = status
        self.error: str = error
        super().__init__(f"{call}: HTTP {status}: {error}")


class ControlClient:
    """A client for the simulator's control API.

    Every method is one HTTP request; replies are the API's JSON objects as
    dicts. A refusal raises :class:`ControlError`.
    """

    def __init__(self, host: str, port: int, timeout: float = 30.0) -> None:
        self.host: str = host
        self.port: int = port
        self.timeout: float = timeout

    def _call(self, method: str, path: str, body: Any = None) -> Any:
        connection = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
        try:
            headers = {}
            data = None
            if body is not None:
                data = json.dumps(body).encode()
                headers["Content-Type"] = "application/json"
            connection.request(method, path, body=data, headers=headers)
            reply = connection.getresponse()
            text = reply.read()
        finally:
            connection.close()
        if reply.status >= 300:
            try:
                error = json.loads(text)["error"]
            except (ValueError, KeyError, TypeError):
                error = text.decode(errors="replace")
            raise ControlError(reply.status, error, f"{method} {path}")
        return json.loads(text) if text else None

    # Values.
    def values(self) -> List[Dict[str, int]]:
        """Every address ever written: ``first``, ``second``, ``persistent``, ``working``."""
        return self._call("GET", "/api/values")["values"]

    def value(self, first: int, second: int) -> Dict[str, int]:
        """One address's persistent and working value (0 and 0 when never written)."""
        return self._call("GET", f"/api/values/{first}/{second}")

    def set_value(self, first: int, second: int, value: int, flag: bool = False) -> Dict[str, int]:
        """Writes as the web server would (``flag`` True: persistent and working)."""
        return self._call("PUT", f"/api/values/{first}/{second}/{str(flag).lower()}", value)

    # Firmware slots.
    def slots(self) -> Dict[str, Any]:
        """``{"slots": [...], "count": N}``: the first slots and any that is not idle."""
        return self._call("GET", "/api/slots")

    def slot(self, first: int) -> Dict[str, Any]:
        """One slot: ``state`` idle, receiving (with ``words``) or stored (``size``, ``crc32``)."""
        return self._call("GET", f"/api/slots/{first}")

    # Faults.
    def faults(self) -> List[Dict[str, Any]]:
        """The faults, each with its ``id`` and how often it ``fired``."""
        return self._call("GET", "/api/faults")["faults"]

    def add_fault(
        self,
        kind: str,
        behaviour: Dict[str, Any],
        *,
        first: Optional[int] = None,
        second: Optional[int] = None,
        trigger: Optional[Dict[str, Any]] = None,
    ) -> Dict[str, Any]:
        """Adds a fault and returns it with its ``id``.

        ``kind`` is the request it matches (``configuration-read``,
        ``configuration-write``, ``supports``, ``start``, ``write``, ``stop``
        or ``locator``), narrowed by ``first`` and ``second``;
        ``behaviour`` what happens, e.g. ``{"type": "delay", "ms": 200}``;
        ``trigger`` when, by default ``{"type": "always"}``.
        """
        match: Dict[str, Any] = {"kind": kind}
        if first is not None:
            match["first"] = first
        if second is not None:
            match["second"] = second
        fault = {"match": match, "behaviour": behaviour, "trigger": trigger or {"type": "always"}}
        return self._call("POST", "/api/faults", fault)

    def fault(self, fault_id: int) -> Dict[str, Any]:
        """One fault, by its id."""
        return self._call("GET", f"/api/faults/{fault_id}")

    def remove_fault(self, fault_id: int) -> None:
        """Removes one fault."""
        self._call("DELETE", f"/api/faults/{fault_id}")

    def clear_faults(self) -> None:
        """Removes every fault."""
        self._call("DELETE", "/api/faults")

    # The request log.
    def requests(self) -> List[Dict[str, Any]]:
        """The last requests the web server and the locator served, oldest first."""
        return self._call("GET", "/api/requests")["requests"]

    def wait_for_requests(
        self, predicate: Callable[[List[Dict[str, Any]]], bool], timeout: float = 30.0
    ) -> List[Dict[str, Any]]:
        """Polls the request log until ``predicate(requests)`` holds, and
        returns that log; raises ``TimeoutError`` after ``timeout`` seconds.

        The simulator logs a request once its reply is sent, so a client can
        have the reply before the log shows the request.
        """
        deadline = time.monotonic() + timeout
        while True:
            requests = self.requests()
            if predicate(requests):
                return requests
            if time.monotonic() > deadline:
                raise TimeoutError(f"the request log did not show what was awaited: {requests}")
            time.sleep(0.01)

    def clear_requests(self) -> None:
        """Empties the request log."""
        self._call("DELETE", "/api/requests")

    def reset(self) -> None:
        """Values back to the start state, slots idle, no faults, empty log."""
        self._call("POST", "/api/reset")


class Simulator:
    """``dmtevbus-target`` as a child process, as a context manager.

    Started on ``address`` (default: a free one of 127.0.14.1 to
    127.0.14.254) with a free web port, a free control port and a
    temporary firmware folder (removed at the end unless ``firmware_dir``
    is given). ``program`` defaults to ``DMTEVBUS_TARGET``, else
    ``dmtevbus-target`` on the PATH; ``arguments`` are added to its command
    line (``--slots`` is set from ``slots``).
    """

    def __init__(
        self,
        *,
        slots: int = 4,
        address: Optional[str] = None,
        firmware_dir: Optional[Union[str, "os.PathLike[str]"]] = None,
        arguments: Sequence[str] = (),
        program: Optional[str] = None,
    ) -> None:
        self.slots: int = slots
        self.arguments: List[str] = list(arguments)
        self.program: str = program or os.environ.get(PROGRAM_VARIABLE) or "dmtevbus-target"
        self._address = address
        self._given_dir = firmware_dir
        self._temporary: Optional[tempfile.TemporaryDirectory] = None
        # Where its ready file is written, apart from a firmware folder that
        # the caller gave.
        self._scratch: Optional[tempfile.TemporaryDirectory] = None
        self._process: Optional[subprocess.Popen] = None
        self._reader: Optional[threading.Thread] = None
        self._output: Deque[str] = collections.deque(maxlen=10000)
        self._changed = threading.Condition()
        #: The loopback address the locator and the web server listen on;
        #: pass it to :class:`~dmtevbus.Target`.
        self.host: str = ""
        self.web_port: int = 0
        self.control_port: int = 0
        self.firmware_dir: Path = Path()
        self._control: Optional[ControlClient] = None

    def __enter__(self) -> "Simulator":
        self.start()
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.stop()

    @property
    def control(self) -> ControlClient:
        """The client of its control API, once :meth:`start` has run.

        Raises :class:`SimulatorError` before that: there is no port to
        call yet. After :meth:`stop` it still points at the stopped
        simulator, whose calls are then refused.
        """
        if self._control is None:
            raise SimulatorError("the simulator has not been started; call start() (or use it "
                                 "in a with block) before its control API")
        return self._control

    @property
    def pid(self) -> Optional[int]:
        """The process id while it runs."""
        return self._process.pid if self._process is not None else None

    def output(self) -> str:
        """What it printed so far (stdout and stderr; the last 10 000 lines)."""
        with self._changed:
            return "".join(self._output)

    def image(self, first: int) -> bytes:
        """The image stored for firmware address ``first``."""
        return (self.firmware_dir / f"slot-{first}.bin").read_bytes()

    def start(self) -> None:
        """Starts it and waits until it listens. Raises :class:`SimulatorError`."""
        if self._process is not None:
            raise SimulatorError("the simulator is already running")
        program = shutil.which(self.program) or self.program
        if self._given_dir is None:
            self._temporary = tempfile.TemporaryDirectory(prefix="dmtevbus-target-")
            self.firmware_dir = Path(self._temporary.name)
        else:
            self.firmware_dir = Path(self._given_dir)
        addresses = ([self._address] if self._address is not None
                     else addresses_from(_ADDRESS_PREFIX))
        try:
            self._scratch = tempfile.TemporaryDirectory(prefix="dmtevbus-target-ready-")
            try:
                _, ready = start_simulator(
                    lambda address, ready_file: self._spawn(program, address, ready_file),
                    Path(self._scratch.name) / "ready.json", addresses)
            except SimulatorError as error:
                self._end()
                printed = self.output()
                if not printed:
                    raise
                raise SimulatorError(f"{error}: {program} {' '.join(self.arguments)}; "
                                     f"it printed:\n{printed}") from None
            self.host = ready["address"]
            self.web_port = ready["web_port"]
            self.control_port = ready["control_port"]
            self._control = ControlClient(self.host, self.control_port)
        except BaseException:
            self._remove_folder()
            raise

    def _arguments_for(self, address: str) -> List[str]:
        return [
            "--address", address, "--port", "0", "--control-port", "0",
            "--slots", str(self.slots), "--firmware-dir", str(self.firmware_dir),
            *self.arguments,
        ]

    def _spawn(self, program: str, address: str, ready_file: str) -> subprocess.Popen:
        # The earlier process of this start, on a taken address, has ended.
        self._end()
        with self._changed:
            self._output.clear()
        try:
            process = subprocess.Popen(
                [program, *self._arguments_for(address), "--ready-file", ready_file],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, text=True, bufsize=1,
            )
        except OSError as error:
            raise SimulatorError(f"cannot start {program}: {error}") from None
        self._process = process
        self._reader = threading.Thread(target=self._drain, args=(process,), daemon=True)
        self._reader.start()
        return process

    def _drain(self, process: subprocess.Popen) -> None:
        assert process.stdout is not None
        for line in process.stdout:
            with self._changed:
                self._output.append(line)
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def _end(self) -> Optional[int]:
        process = self._process
        if process is None:
            return None
        _end_process(process)
        if self._reader is not None:
            self._reader.join()
        if process.stdout is not None:
            process.stdout.close()
        self._process = None
        self._reader = None
        return process.returncode

    def _remove_folder(self) -> None:
        if self._scratch is not None:
            self._scratch.cleanup()
            self._scratch = None
        if self._temporary is not None:
            self._temporary.cleanup()
            self._temporary = None

    def stop(self) -> Optional[int]:
        """Stops it (SIGTERM to its process id) and returns its exit code;
        removes the temporary firmware folder. Stopping again does nothing."""
        code = self._end()
        self._remove_folder()
        return code


try:
    import pytest
except ImportError:  # pytest is only needed for the fixture.
    pytest = None

if pytest is not None:

    @pytest.fixture
    def dmtevbus_simulator() -> Iterator[Simulator]:
        """A started :class:`Simulator` with four slots, stopped after the test."""
        with Simulator() as simulator:
            yield simulator
