"""One target through the library's target handles."""

from __future__ import annotations

import ctypes
import os
import stat
import threading
from dataclasses import dataclass
from typing import Any, Callable, List, Optional, Tuple, Union

from . import _arguments
from ._library import (
    FLASH_OBSERVER,
    STAGE_DONE,
    STAGE_START,
    STAGE_STOP,
    STAGE_SUPPORTS,
    STAGE_WRITE,
    FlashOptions,
    library,
)
from ._library import FlashReport as _ReportStruct
from ._sentences import describe, target_error_sentence
from .errors import (  # type: ignore[attr-defined] (made from the catalogue)
    FIRMWARE_NOT_SUPPORTED,
    NOT_CREATED,
    TARGET_BUSY,
    TARGET_ERROR,
    TARGET_REFUSED,
    TIMED_OUT,
    DmTEVBusError,
    FirmwareNotSupportedError,
    NotCreatedError,
    error_for_status,
)

__all__ = ["Target", "FlashResult", "FlashReport", "FailedAttempt", "Progress", "Image",
           "DEFAULT_TIMEOUT"]

#: Called after each firmware block with the words sent so far and the
#: image's words; a restart begins again from the first block.
Progress = Callable[[int, int], None]
#: An image in memory, or the path of a file that holds it.
Image = Union[bytes, bytearray, memoryview, str, "os.PathLike[str]"]

#: The time limit of a :class:`Target`, in seconds, when none is given:
#: far above what a target on a working link takes for one request (a
#: block of a million words included), so only a stalled target reaches
#: it, and a test bench that meets one fails in half a minute instead of
#: hanging for good.
DEFAULT_TIMEOUT = 30.0

_UINT32_MAX = _arguments.UINT32_MAX


# The library's flash stages by the names the tool gives them.
_STAGES = {STAGE_SUPPORTS: "supports", STAGE_START: "start", STAGE_WRITE: "write",
           STAGE_STOP: "stop", STAGE_DONE: "done"}


def _stage_name(stage: int) -> str:
    return _STAGES.get(stage, "")


@dataclass(frozen=True)
class FailedAttempt:
    """A request of :meth:`Target.flash` that failed and ended its download."""

    stage: str
    """Where: ``"start"``, ``"write"`` (a block) or ``"stop"`` (``"supports"``
    for the question before any download)."""
    words_sent: int
    """The image's words that had arrived in that download."""
    what: str
    """What failed, as the tool says it."""
    status: int = 0
    """The library's status of the failed request."""
    status_name: str = ""
    """The status's short name."""
    http_status: int = 0
    """The HTTP status of its reply, 0 if none came."""


@dataclass(frozen=True)
class FlashReport:
    """What the library's flash did, as its report (``dmTEVBusFlashReport``)
    tells it."""

    status: int
    """What the flash returned: 0 on success."""
    attempts: int
    """Downloads started (0 when the target was only asked whether it takes
    firmware)."""
    stage: str
    """Where the flash ended: ``"done"`` on success, else ``"supports"``,
    ``"start"``, ``"write"`` or ``"stop"``."""
    words_sent: int
    """Words the target acknowledged in the last download."""
    first_failure: int
    """The status of the first request that failed, 0 if none did."""
    first_failure_http_status: int
    """That request's HTTP status, 0 if no reply came."""
    first_failure_stage: str
    """Where it failed ("" if none did)."""
    milliseconds: int
    """The whole flash."""

    @property
    def first_failure_name(self) -> str:
        """The first failure's status name, as the tool's ``statusName`` ("" if none)."""
        return describe(self.first_failure)[0] if self.first_failure else ""


@dataclass(frozen=True)
class FlashResult:
    """What :meth:`Target.flash` did."""

    bytes: int
    """The image's size in bytes."""
    words: int
    """The 32-bit words sent (the size divided by 4)."""
    blocks: int
    """The write requests of the last attempt."""
    attempts: int
    """1, plus one for each restart of the whole download."""
    seconds: float
    """The whole flash, as the library measured it."""
    retried: Tuple[FailedAttempt, ...] = ()
    """The earlier attempts, oldest first."""
    report: Optional[FlashReport] = None
    """The library's report."""


def _timeout_ms(timeout: Optional[float]) -> int:
    if timeout is None:
        return 0
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    if not 0 <= timeout <= _UINT32_MAX / 1000:
        raise ValueError(f"timeout must be from 0 (no limit) to {_UINT32_MAX / 1000} s, "
                         f"not {timeout}")
    if timeout == 0:
        return 0
    return max(1, round(timeout * 1000))


def _seconds_text(milliseconds: int) -> str:
    """A limit as the tool writes it: whole seconds, or up to three decimals."""
    whole, fraction = divmod(milliseconds, 1000)
    return f"{whole}.{fraction:03d}".rstrip("0") if fraction else str(whole)


def _failure_text(stage: str, sent: int, total: int, first: int) -> str:
    if stage == "supports":
        return f"asking whether the target takes firmware for {first} failed"
    if stage == "start":
        return "starting the firmware download failed"
    if stage == "write":
        return f"sending the firmware failed after {sent} of {total} words"
    return "ending the firmware download failed"


def _cause_text(failure: FailedAttempt) -> str:
    """A failure in few words, as the tool tells a retry."""
    cause = f"{failure.what} ({failure.status_name}"
    if failure.http_status >= 300:
        cause += f", HTTP status {failure.http_status}"
    return cause + ")"


class _Flash:
    """Follows one call to the library's flash through its observer: the
    progress after each block, and the failure that ended each download."""

    def __init__(self, first: int, total: int, progress: Optional[Progress]) -> None:
        self.first = first
        self.total = total
        self.progress = progress
        self.attempt = 0
        self.shown = 0
        self.last: Optional[FailedAttempt] = None
        self.first_failure: Optional[FailedAttempt] = None
        self.retried: List[FailedAttempt] = []
        self.failure: Optional[BaseException] = None
        self.callback = FLASH_OBSERVER(self._step)

    def _step(self, user: Any, pointer: Any) -> int:
        try:
            step = pointer.contents
            if step.attempt > self.attempt:
                if self.last is not None:
                    self.retried.append(self.last)
                self.attempt = step.attempt
                self.last = None
                self.shown = 0
            if step.status != 0:
                stage = _stage_name(step.stage)
                failed = FailedAttempt(
                    stage, step.wordsSent,
                    _failure_text(stage, step.wordsSent, self.total, self.first),
                    step.status, describe(step.status)[0], step.httpStatus)
                self.last = failed
                if self.first_failure is None:
                    self.first_failure = failed
            elif step.stage == STAGE_WRITE and step.wordsSent > self.shown:
                self.shown = step.wordsSent
                if self.progress is not None:
                    self.progress(step.wordsSent, self.total)
            return 0
        except BaseException as error:  # noqa: B036 (thrown again after the flash)
            # Nothing may cross the library: the exception cancels the flash.
            self.failure = error
            return 1


def _flash_report(report: Any) -> FlashReport:
    return FlashReport(report.status, report.attempts, _stage_name(report.stage), report.wordsSent,
                       report.firstFailure, report.firstFailureHttpStatus,
                       _stage_name(report.firstFailureStage), report.milliseconds)


class Target:
    """One target through its own handle in the library, as a context
    manager.

    ``Target(host)`` asks the target's service locator for its web server
    and opens a connection of its own; leaving the ``with`` block (or
    :meth:`close`, or dropping the last reference) closes it. Each method
    is one request to the target and raises a
    :class:`~dmtevbus.DmTEVBusError` subclass when it fails, or
    ``ValueError``/``TypeError`` for an argument out of range, before
    anything is sent.

    Any number of Targets may be open at once, and Targets may be used
    from different threads at the same time; one that stalls never delays
    another. Each Target serves one call at a time: a call while another
    thread's call on the same Target runs raises
    :class:`~dmtevbus.TargetBusyError` at once.

    >>> with Target("127.0.0.1") as target:
    ...     target.set(3, 17, 42)
    ...     target.get(3, 17)
    42
    """

    def __init__(self, host: str = "127.0.0.1", timeout: Optional[float] = DEFAULT_TIMEOUT) -> None:
        """Opens the connection to the target at ``host`` (a host name or
        four decimal numbers 0-255 without leading zeros; "" for this
        machine).

        ``timeout`` (seconds; :data:`DEFAULT_TIMEOUT` unless given, 0 or
        None for no limit, as the tool's ``--timeout 0``) bounds the whole
        open, and then each request: one that takes longer raises
        :class:`~dmtevbus.TimedOutError`, whose message names the limit.

        Raises a :class:`~dmtevbus.CreateFailedError` subclass when the
        target cannot be found (no locator, no web server, a name that
        does not resolve, a host text that is no plain address).
        """
        self._handle = ctypes.c_void_p()
        self._busy = threading.Lock()
        if not isinstance(host, str):
            raise TypeError(f"host must be a str, not {type(host).__name__}")
        # The library takes a C string: a NUL would cut the host short.
        if "\0" in host:
            raise ValueError("host must not contain a NUL character")
        try:
            encoded = host.encode("ascii")
        except UnicodeEncodeError:
            raise ValueError(f"host must be ASCII (a host name or dotted IPv4 address): {host!r}") from None
        milliseconds = _timeout_ms(timeout)
        self.host: str = host
        self._timeout: Optional[float] = timeout if milliseconds else None
        self._timeout_ms = milliseconds
        lib = library()
        self._get = lib.dmTEVBusTargetGetConfigurationData
        self._set = lib.dmTEVBusTargetSetConfigurationData
        self._supports = lib.dmTEVBusTargetSupportsFirmwareDownload
        self._start = lib.dmTEVBusTargetStartFirmwareDownload
        self._write = lib.dmTEVBusTargetWriteFirmware
        self._stop = lib.dmTEVBusTargetStopFirmwareDownload
        self._flash = lib.dmTEVBusTargetFlashEx
        self._last_http = lib.dmTEVBusTargetLastHttpStatus
        self._set_timeout = lib.dmTEVBusSetTargetTimeout
        self._close = lib.dmTEVBusCloseTarget
        # One reply location for every read: one call at a time uses it.
        self._value = ctypes.c_uint32()
        self._value_pointer = ctypes.byref(self._value)
        status = lib.dmTEVBusOpenTarget(encoded, milliseconds, ctypes.byref(self._handle))
        if status != 0:
            shown = host or "127.0.0.1"
            error = error_for_status(status, f"cannot reach the target at {shown}", from_create=True)
            if status == TIMED_OUT:
                error.args = (f"{str(error)} (timeout {_seconds_text(milliseconds)} s)",)
            raise error

    def __del__(self) -> None:
        # A Target dropped without close() gives its connection back.
        if getattr(self, "_handle", None):
            self.close()

    def __enter__(self) -> "Target":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self.is_open else "closed"
        return f"<dmtevbus.Target {self.host!r} {state}>"

    @property
    def is_open(self) -> bool:
        """Whether the connection is open (until :meth:`close`)."""
        return bool(self._handle)

    @property
    def timeout(self) -> Optional[float]:
        """The time limit of each request in seconds (None: no limit).
        Setting it (0 or None for no limit) holds for the requests after."""
        return self._timeout

    @timeout.setter
    def timeout(self, timeout: Optional[float]) -> None:
        milliseconds = _timeout_ms(timeout)
        self._call(self._set_timeout, "setting the time limit failed", milliseconds)
        self._timeout = timeout if milliseconds else None
        self._timeout_ms = milliseconds

    def close(self) -> None:
        """Closes the connection. Closing again does nothing. Waits for a
        call of another thread on this Target to end first."""
        with self._busy:
            handle, self._handle = self._handle, ctypes.c_void_p()
            if handle:
                self._close(handle)

    def _enter(self, what: str) -> None:
        # The library would say busy and closed itself; saying it here also
        # keeps close() from freeing the handle under a running call.
        if not self._busy.acquire(blocking=False):
            raise error_for_status(TARGET_BUSY, what)
        if not self._handle:
            self._busy.release()
            raise NotCreatedError(NOT_CREATED, what)

    def _error(self, status: int, what: str) -> DmTEVBusError:
        if status == TARGET_ERROR:
            # Worded as the tool words it, from the HTTP status and the limit.
            http_status = self._last_http(self._handle)
            error = error_for_status(status, what,
                                     sentence=target_error_sentence(http_status,
                                                                    self._timeout is not None))
            error.http_status = http_status  # type: ignore[attr-defined]
            return error
        error = error_for_status(status, what)
        if status == TARGET_REFUSED:
            error.http_status = self._last_http(self._handle)  # type: ignore[attr-defined]
        elif status == TIMED_OUT and self._timeout_ms:
            # The limit that ran out, as the tool names its --timeout.
            error.args = (f"{str(error)} (timeout {_seconds_text(self._timeout_ms)} s)",)
        return error

    def _raise(self, status: int, what: str) -> None:
        raise self._error(status, what)

    def _call(self, function: Any, what: str, *arguments: Any) -> None:
        self._enter(what)
        try:
            status = function(self._handle, *arguments)
            if status != 0:
                self._raise(status, what)
        finally:
            self._busy.release()

    def get(self, first: int, second: int, flag: bool = False) -> int:
        """Reads the configuration value at ``first``/``second``.

        ``flag`` True reads the persistent value, False the working one.
        """
        # Plain ints and bools skip the checking calls: a read is what a
        # test bench loops over, and each call costs about as much as the
        # rest of the package's work together.
        if type(first) is not int or not 0 <= first <= _UINT32_MAX:
            first = _arguments.uint32("first", first)
        if type(second) is not int or not 0 <= second <= _UINT32_MAX:
            second = _arguments.uint32("second", second)
        byte = 1 if flag is True else 0 if flag is False else _arguments.flag(flag)
        if not self._busy.acquire(blocking=False):
            raise error_for_status(TARGET_BUSY, f"reading {first}/{second} failed")
        try:
            if not self._handle:
                raise NotCreatedError(NOT_CREATED, f"reading {first}/{second} failed")
            status = self._get(self._handle, first, second, self._value_pointer, byte)
            if status != 0:
                self._raise(status, f"reading {first}/{second} failed")
            return self._value.value
        finally:
            self._busy.release()

    def set(self, first: int, second: int, value: int, flag: bool = False) -> None:
        """Writes ``value`` (0 to 2**32 - 1) at ``first``/``second``.

        ``flag`` True writes the persistent value (and the working one),
        False the working value only.
        """
        first = _arguments.uint32("first", first)
        second = _arguments.uint32("second", second)
        value = _arguments.uint32("value", value)
        byte = _arguments.flag(flag)
        self._call(self._set, f"writing {first}/{second} failed", first, second, value, byte)

    def supports_firmware(self, first: int) -> bool:
        """Whether the target takes firmware at address ``first``."""
        first = _arguments.uint32("first", first)
        answer = ctypes.c_uint8()
        self._call(self._supports, "asking for firmware support failed", first,
                   ctypes.byref(answer))
        return answer.value != 0

    def start_download(self, first: int) -> None:
        """Starts a firmware download at ``first`` (dropping one in progress)."""
        first = _arguments.uint32("first", first)
        self._call(self._start, "starting the firmware download failed", first)

    def write_block(self, first: int, words: _arguments.Words) -> None:
        """Sends one block of 32-bit words to the download at ``first``.

        ``words``: integers from -2**31 to 2**32 - 1 (unsigned ones above
        2**31 - 1 are sent as the signed word with the same bits), or an
        ``array.array`` of 4-byte items. An empty block is allowed.
        """
        first = _arguments.uint32("first", first)
        block = _arguments.word_array(words)
        count = _arguments.uint32("the number of words", len(block))
        # A view into the array, not a copy.
        pointer = (ctypes.c_int32 * count).from_buffer(block) if count else None
        self._call(self._write, "sending a firmware block failed", first, count, pointer)

    def stop_download(self, first: int) -> None:
        """Ends the download at ``first``; the target keeps the image."""
        first = _arguments.uint32("first", first)
        self._call(self._stop, "ending the firmware download failed", first)

    def flash(
        self,
        first: int,
        image: Image,
        block_words: int = 256,
        progress: Optional[Progress] = None,
        retries: int = 0,
    ) -> FlashResult:
        """Downloads a firmware image to address ``first``, through the
        library's flash (the ``dmtevbus`` tool's too).

        ``image`` is bytes or the path of a file: whole 32-bit words, least
        significant byte first, as the target stores them. An empty image,
        a size that is not a multiple of 4 or an unreadable file is refused
        (``ValueError``, ``OSError``) before anything is sent.

        Asks once whether the target takes firmware there
        (:class:`~dmtevbus.FirmwareNotSupportedError` if not), starts the
        download, sends blocks of ``block_words`` words, calling
        ``progress(sent, total)`` after each, and stops it. When a block or
        the stop fails the download is left unstopped, so the target does
        not keep a partial image; with ``retries`` > 0 the whole download
        starts again (start, blocks, stop), up to that many times, before
        the last failure is raised, saying "(attempt N of N)" and the first
        attempt's cause, and carrying the earlier ones in ``retried``. Each
        retry waits a little longer first (the library's rule), and a new
        start that fails counts as that attempt's failure, since the target
        may still be busy with the download given up; a failed support
        query, a first start that fails or a start the target refuses
        (``DownloadRefusedError``) ends the flash. An exception from ``progress``
        ends the flash at once, without a further block or a stop, and is
        raised.

        The result, and the exception of a failed flash, carry the
        library's :class:`FlashReport` as ``report``; the exception's
        ``attempts`` is 0 when no download was started.
        """
        first = _arguments.uint32("first", first)
        block_words = _arguments.uint32("block_words", block_words)
        if block_words == 0:
            raise ValueError("block_words must be at least 1")
        retries = _arguments.integer("retries", retries)
        if retries < 0:
            raise ValueError(f"retries must be 0 or more, not {retries}")
        retries = _arguments.uint32("retries", retries)
        if progress is not None and not callable(progress):
            raise TypeError("progress must be callable, with the words sent and the words in all")
        data = _read_image(image)
        words = _arguments.image_words(data)
        total = _arguments.uint32("the image's number of words", len(words))
        pointer = (ctypes.c_int32 * total).from_buffer(words)
        watch = _Flash(first, total, progress)
        options = FlashOptions(ctypes.sizeof(FlashOptions), block_words, retries, 0, watch.callback,
                               None)
        done = _ReportStruct()
        done.size = ctypes.sizeof(_ReportStruct)
        what = f"flashing firmware {first} failed"
        self._enter(what)
        try:
            status = self._flash(self._handle, first, total, pointer, ctypes.byref(options),
                                 ctypes.byref(done))
            if watch.failure is not None:
                raise watch.failure
            report = _flash_report(done)
            if status != 0:
                raise self._flash_error(status, first, total, retries, watch, report)
        finally:
            self._busy.release()
        blocks = (total + block_words - 1) // block_words
        return FlashResult(len(data), total, blocks, report.attempts, report.milliseconds / 1000,
                           tuple(watch.retried), report)

    def _flash_error(self, status: int, first: int, total: int, retries: int, watch: _Flash,
                     report: FlashReport) -> DmTEVBusError:
        """The exception for a flash that failed, told as the tool tells it."""
        error: DmTEVBusError
        if status == FIRMWARE_NOT_SUPPORTED:
            error = FirmwareNotSupportedError(
                status, "flashing failed", f"the target does not accept firmware for {first}",
                first=first)
        else:
            what = _failure_text(report.stage, report.words_sent, total, first)
            if retries > 0 and report.attempts > 0:
                what += f" (attempt {report.attempts} of {retries + 1})"
            error = self._error(status, what)
            # A download given up after retries: the last cause may only
            # follow from the first (a held block keeps the target busy).
            if report.attempts > 1 and watch.first_failure is not None:
                error.args = (f"{str(error)}; the first attempt ended with "
                              f"{_cause_text(watch.first_failure)}",)
        error.attempts = report.attempts
        error.retried = tuple(watch.retried)  # type: ignore[assignment]
        error.report = report  # type: ignore[attr-defined]
        return error


def _read_image(image: Any) -> bytes:
    if isinstance(image, (bytes, bytearray, memoryview)):
        data = bytes(image)
        name = "the image"
    elif isinstance(image, (str, os.PathLike)):
        name = os.fspath(image)
        with open(name, "rb") as file:
            if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                raise ValueError(f"cannot flash {name}: not a regular file")
            data = file.read()
    else:
        raise TypeError(f"image must be bytes or a path, not {type(image).__name__}")
    if not data:
        raise ValueError(f"cannot flash {name}: the image is empty")
    if len(data) % 4 != 0:
        raise ValueError(
            f"cannot flash {name}: its size ({len(data)} bytes) is not a multiple of 4 bytes, "
            "so it is not made of 32-bit words"
        )
    return data
