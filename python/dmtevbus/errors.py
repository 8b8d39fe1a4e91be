"""Exceptions for the library's statuses, with the tool's sentences.

Every failure of a call into the library becomes an instance of a subclass
of :class:`DmTEVBusError`, chosen by the status, so a caller can catch a
cause (``except dmtevbus.ConnectFailedError``) or every failure at once.
"""

from __future__ import annotations

from typing import Dict, Optional, Type

from ._sentences import describe_status

__all__ = [
    "SUCCESS",
    "CREATE_FAILED",
    "TARGET_ERROR",
    "INVALID_VALUE",
    "TRANSFER_FAILED",
    "ABORTED",
    "CONNECT_FAILED",
    "NOT_CREATED",
    "DmTEVBusError",
    "CreateFailedError",
    "NotCreatedError",
    "ConnectFailedError",
    "TransferFailedError",
    "TargetStatusError",
    "TargetRefusedError",
    "InvalidReplyError",
    "FirmwareNotSupportedError",
    "TargetInUseError",
]

# The statuses of the C header, by the same names.
SUCCESS = 0
CREATE_FAILED = -1
TARGET_ERROR = -70229
INVALID_VALUE = -77086
TRANSFER_FAILED = -52003
ABORTED = -52023
CONNECT_FAILED = -52024
NOT_CREATED = 43


class DmTEVBusError(Exception):
    """A call into the library failed.

    ``status`` is the library's status (see the C header), ``sentence`` what
    it means, as the ``dmtevbus`` tool says it, and ``what`` the operation
    that failed, e.g. ``"reading 3/17 failed"``. ``str()`` gives both.
    """

    def __init__(self, status: int, what: str, sentence: Optional[str] = None) -> None:
        self.status: int = status
        self.what: str = what
        self.sentence: str = describe_status(status) if sentence is None else sentence
        super().__init__(f"{what}: {self.sentence}")


class CreateFailedError(DmTEVBusError):
    """Creating the connection failed: the target's service locator (TCP port
    3580) did not answer or named no web server (status -1)."""


class NotCreatedError(DmTEVBusError):
    """A request while no connection is open (status 43): the
    :class:`~dmtevbus.Target` was closed, or never opened."""


class ConnectFailedError(DmTEVBusError):
    """The target's web server refused the connection or could not be
    reached (status -52024)."""


class TransferFailedError(DmTEVBusError):
    """The transfer to the target failed for another reason: the connection
    closed early, the transfer was aborted, or the HTTP library refused an
    option (statuses -52003, -52023 and positive HTTP library codes)."""


class TargetStatusError(DmTEVBusError):
    """The target's web server answered with an HTTP error status (300 or
    more), or did not answer in time (status -70229). The target's own
    code, if it sent one, does not reach the host."""


class TargetRefusedError(DmTEVBusError):
    """The target refused the request with its own error code, sent under an
    HTTP status below 300; ``code`` is that code (also the ``status``)."""

    @property
    def code(self) -> int:
        """The target's own error code."""
        return self.status


class InvalidReplyError(DmTEVBusError):
    """The target's reply did not decode as the value asked for (status
    -77086)."""


class FirmwareNotSupportedError(DmTEVBusError):
    """:meth:`~dmtevbus.Target.flash` asked, and the target answered that it
    takes no firmware at this address. Every call succeeded, so ``status``
    is 0."""


class TargetInUseError(RuntimeError):
    """A second :class:`~dmtevbus.Target` was opened while one is open. The
    library holds one connection per process; close the other first."""


_BY_STATUS: Dict[int, Type[DmTEVBusError]] = {
    CREATE_FAILED: CreateFailedError,
    NOT_CREATED: NotCreatedError,
    CONNECT_FAILED: ConnectFailedError,
    TRANSFER_FAILED: TransferFailedError,
    ABORTED: TransferFailedError,
    TARGET_ERROR: TargetStatusError,
    INVALID_VALUE: InvalidReplyError,
}


def error_for_status(status: int, what: str) -> DmTEVBusError:
    """The exception for a status other than 0, saying ``what`` failed.

    The library's own statuses come first, as in the tool: a target could
    send one of their values as its code, and the library's meaning is then
    the more likely one.
    """
    if status == SUCCESS:
        raise ValueError("status 0 is success, not an error")
    cls = _BY_STATUS.get(status)
    if cls is None:
        cls = TargetRefusedError if status < 0 else TransferFailedError
    return cls(status, what)
