"""One connection to a target through the library."""

from __future__ import annotations

import ctypes
import os
import stat
import threading
import time
import weakref
from dataclasses import dataclass
from typing import Any, Callable, List, Optional, Union

from . import _arguments
from ._library import library
from .errors import (
    NOT_CREATED,
    DmTEVBusError,
    FirmwareNotSupportedError,
    NotCreatedError,
    TargetInUseError,
    error_for_status,
)

__all__ = ["Target", "FlashResult", "Progress", "Image"]

#: Called after each firmware block with the words sent so far and the
#: image's words; a restart begins again from the first block.
Progress = Callable[[int, int], None]
#: An image in memory, or the path of a file that holds it.
Image = Union[bytes, bytearray, memoryview, str, "os.PathLike[str]"]

_UINT32_MAX = _arguments.UINT32_MAX

# The library keeps one process-wide connection and takes no lock: the
# open Target is recorded here, and every call into the library holds the
# lock, so two threads can never be inside the library at once.
# The lock is re-entrant: a dropped Target closes itself when it is
# collected, which may happen while this thread holds the lock.
_calls = threading.RLock()
# Weakly, so that a Target dropped without close() can still be collected.
_open_target: Optional["weakref.ref[Target]"] = None
# Whose connection is open: a collected Target whose finaliser has not run
# yet must not close the connection of a Target opened after it.
_open_owner: Optional[object] = None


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
    """Time from the first start request to the end of the last stop."""
    retried: "tuple[DmTEVBusError, ...]" = ()
    """The failure that ended each earlier attempt, oldest first."""



class _RestartableFailure(Exception):
    """A block write or stop failed: the one kind of failure a retry restarts."""

    def __init__(self, error: DmTEVBusError) -> None:
        super().__init__(str(error))
        self.error = error

class Target:
    """The library's connection to one target, as a context manager.

    ``Target(host)`` asks the target's service locator for its web server
    and opens the connection; leaving the ``with`` block (or
    :meth:`close`) deletes it. Each method is one request to the target and
    raises a :class:`~dmtevbus.DmTEVBusError` subclass when it fails, or
    ``ValueError``/``TypeError`` for an argument out of range, before
    anything is sent.

    The library holds one connection per process: opening a second Target
    while one is open raises :class:`~dmtevbus.TargetInUseError`. Use a
    Target from one thread at a time. (Calls into the library are
    serialised by a lock, so two threads cannot corrupt it, but their
    requests, and a flash, would interleave.)

    >>> with Target("127.0.0.1") as target:
    ...     target.set(3, 17, 42)
    ...     target.get(3, 17)
    42
    """

    def __init__(self, host: str = "127.0.0.1") -> None:
        """Opens the connection to the target at ``host`` (a host name or a
        dotted IPv4 address).

        Raises :class:`~dmtevbus.CreateFailedError` when the target's service
        locator does not answer or names no web server, and
        :class:`~dmtevbus.TargetInUseError` when another Target is open.
        """
        global _open_target, _open_owner
        if not isinstance(host, str):
            raise TypeError(f"host must be a str, not {type(host).__name__}")
        # The library takes a C string: a NUL would cut the host short.
        if "\0" in host:
            raise ValueError("host must not contain a NUL character")
        try:
            encoded = host.encode("ascii")
        except UnicodeEncodeError:
            raise ValueError(f"host must be ASCII (a host name or dotted IPv4 address): {host!r}") from None
        self.host: str = host
        self._open = False
        handle = library()
        self._get = handle.dmTEVBusGetConfigurationData
        self._set = handle.dmTEVBusSetConfigurationData
        self._supports = handle.dmTEVBusSupportsFirmwareDownload
        self._start = handle.dmTEVBusStartFirmwareDownload
        self._write = handle.dmTEVBusWriteFirmware
        self._stop = handle.dmTEVBusStopFirmwareDownload
        self._delete = handle.dmTEVBusDeleteInstance
        # One reply location for every read, used under the lock.
        self._value = ctypes.c_uint32()
        self._value_pointer = ctypes.byref(self._value)
        with _calls:
            other = _open_target() if _open_target is not None else None
            if other is None and _open_owner is not None:
                # Collected, its finaliser still to come: close it here.
                handle.dmTEVBusDeleteInstance()
                _open_owner = None
            if other is not None:
                raise TargetInUseError(
                    f"a Target for {other.host} is still open; the library holds one "
                    "connection per process, so close that one first"
                )
            status = handle.dmTEVBusCreateInstance(encoded)
            if status != 0:
                raise error_for_status(status, f"cannot reach the target at {host}", from_create=True)
            self._open = True
            self._owner = object()
            _open_target = weakref.ref(self)
            _open_owner = self._owner

    def __del__(self) -> None:
        # A Target dropped without close() gives its connection back.
        if getattr(self, "_open", False):
            self.close()

    def __enter__(self) -> "Target":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return f"<dmtevbus.Target {self.host!r} {state}>"

    @property
    def is_open(self) -> bool:
        """Whether the connection is open (until :meth:`close`)."""
        return self._open

    def close(self) -> None:
        """Deletes the connection. Closing again does nothing."""
        global _open_target, _open_owner
        with _calls:
            if self._open and _open_owner is self._owner:
                self._delete()
                _open_target = None
                _open_owner = None
            self._open = False

    def _check(self, status: int, what: str) -> None:
        if status != 0:
            raise error_for_status(status, what)

    def _closed(self, what: str) -> NotCreatedError:
        # The library would answer 43 itself, but after another Target
        # opened it would send this one's request to that other target.
        return NotCreatedError(NOT_CREATED, what)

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
        with _calls:
            if not self._open:
                raise self._closed(f"reading {first}/{second} failed")
            status = self._get(first, second, self._value_pointer, byte)
            value = self._value.value
        if status != 0:
            raise error_for_status(status, f"reading {first}/{second} failed")
        return value

    def set(self, first: int, second: int, value: int, flag: bool = False) -> None:
        """Writes ``value`` (0 to 2**32 - 1) at ``first``/``second``.

        ``flag`` True writes the persistent value (and the working one),
        False the working value only.
        """
        first = _arguments.uint32("first", first)
        second = _arguments.uint32("second", second)
        value = _arguments.uint32("value", value)
        byte = _arguments.flag(flag)
        with _calls:
            if not self._open:
                raise self._closed(f"writing {first}/{second} failed")
            status = self._set(first, second, value, byte)
        self._check(status, f"writing {first}/{second} failed")

    def supports_firmware(self, first: int) -> bool:
        """Whether the target takes firmware at address ``first``."""
        first = _arguments.uint32("first", first)
        answer = ctypes.c_uint8()
        with _calls:
            if not self._open:
                raise self._closed("asking for firmware support failed")
            status = self._supports(first, ctypes.byref(answer))
        self._check(status, "asking for firmware support failed")
        return answer.value != 0

    def start_download(self, first: int) -> None:
        """Starts a firmware download at ``first`` (dropping one in progress)."""
        first = _arguments.uint32("first", first)
        self._simple(self._start, first, "starting the firmware download failed")

    def write_block(self, first: int, words: _arguments.Words) -> None:
        """Sends one block of 32-bit words to the download at ``first``.

        ``words``: integers from -2**31 to 2**32 - 1 (unsigned ones above
        2**31 - 1 are sent as the signed word with the same bits), or an
        ``array.array`` of 4-byte items. An empty block is allowed.
        """
        first = _arguments.uint32("first", first)
        block = _arguments.word_array(words)
        count = _arguments.uint32("the number of words", len(block))
        self._send(first, block, 0, count, "sending a firmware block failed")

    def stop_download(self, first: int) -> None:
        """Ends the download at ``first``; the target keeps the image."""
        first = _arguments.uint32("first", first)
        self._simple(self._stop, first, "ending the firmware download failed")

    def flash(
        self,
        first: int,
        image: Image,
        block_words: int = 256,
        progress: Optional[Progress] = None,
        retries: int = 0,
    ) -> FlashResult:
        """Downloads a firmware image to address ``first``.

        ``image`` is bytes or the path of a file: whole 32-bit words, least
        significant byte first, as the target stores them. An empty image,
        a size that is not a multiple of 4 or an unreadable file is refused
        (``ValueError``, ``OSError``) before anything is sent.

        Asks whether the target takes firmware there
        (:class:`~dmtevbus.FirmwareNotSupportedError` if not), starts the
        download, sends blocks of ``block_words`` words, calling
        ``progress(sent, total)`` after each, and stops it. When a request
        fails the download is left unstopped, so the target does not keep
        a partial image; with ``retries`` > 0 the whole download starts
        again from the support query, up to that many times, before the
        last failure is raised. An exception from ``progress`` ends the
        flash at once, without a retry.
        """
        first = _arguments.uint32("first", first)
        block_words = _arguments.uint32("block_words", block_words)
        if block_words == 0:
            raise ValueError("block_words must be at least 1")
        retries = _arguments.integer("retries", retries)
        if retries < 0:
            raise ValueError(f"retries must be 0 or more, not {retries}")
        if progress is not None and not callable(progress):
            raise TypeError("progress must be callable, with the words sent and the words in all")
        data = _read_image(image)
        words = _arguments.image_words(data)
        _arguments.uint32("the image's number of words", len(words))
        with _calls:
            if not self._open:
                raise self._closed(f"flashing firmware {first} failed")
        attempts = 0
        retried: List[DmTEVBusError] = []
        while True:
            attempts += 1
            try:
                blocks, seconds = self._flash_once(first, words, block_words, progress)
                return FlashResult(len(data), len(words), blocks, attempts, seconds,
                                   tuple(retried))
            except _RestartableFailure as failure:
                # As the tool: only a failed block or stop starts the whole
                # download again; a refused start (a slot another host holds)
                # would only repeat.
                if attempts > retries or isinstance(failure.error, NotCreatedError):
                    raise _gave_up(failure.error, attempts, retries, retried) from None
                retried.append(failure.error)

    def _flash_once(
        self, first: int, words: Any, block_words: int, progress: Optional[Progress]
    ) -> "tuple[int, float]":
        if not self.supports_firmware(first):
            raise FirmwareNotSupportedError(first)
        started = time.monotonic()
        self.start_download(first)
        total = len(words)
        sent = 0
        blocks = 0
        try:
            while sent < total:
                count = min(block_words, total - sent)
                self._send(
                    first, words, sent, count,
                    f"sending the firmware failed after {sent} of {total} words",
                )
                sent += count
                blocks += 1
                if progress is not None:
                    progress(sent, total)
            self.stop_download(first)
        except DmTEVBusError as error:
            raise _RestartableFailure(error) from None
        return blocks, time.monotonic() - started

    def _simple(self, function: Any, first: int, what: str) -> None:
        with _calls:
            if not self._open:
                raise self._closed(what)
            status = function(first)
        self._check(status, what)

    def _send(self, first: int, words: Any, offset: int, count: int, what: str) -> None:
        # A view into the array, not a copy: a block is passed as it lies.
        pointer = (ctypes.c_int32 * count).from_buffer(words, offset * 4) if count else None
        with _calls:
            if not self._open:
                raise self._closed(what)
            status = self._write(first, count, pointer)
        self._check(status, what)


def _gave_up(error: DmTEVBusError, attempts: int, retries: int,
             retried: List[DmTEVBusError]) -> DmTEVBusError:
    # As the tool says it: with retries asked for, the message counts the
    # attempts, and the error carries the failures that were retried.
    if retries > 0:
        error = error_for_status(error.status, f"{error.what} (attempt {attempts} of {retries + 1})")
    error.attempts = attempts
    error.retried = tuple(retried)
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
