"""Exceptions for the library's statuses, with the tool's sentences.

Every failure of a call into the library becomes an instance of a subclass
of :class:`DmTEVBusError`, chosen by the status, so a caller can catch a
cause (``except dmtevbus.ConnectFailedError``) or every failure at once.
"""

from __future__ import annotations

from typing import Dict, Optional, Type

from ._sentences import describe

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

    ``status`` is the library's status (see the C header); ``status_name``
    and ``sentence`` say what it means, as the ``dmtevbus`` tool says it
    (its ``statusName`` and sentence); ``what`` is the operation that
    failed, e.g. ``"reading 3/17 failed"``. ``str()`` gives
    ``"<what>: <sentence>"``, the tool's message for the same failure.

    From :meth:`~dmtevbus.Target.flash`, ``attempts`` counts the downloads
    it started and ``retried`` holds the failure that ended each earlier
    one, oldest first (the tool's JSON ``retried``).
    """

    attempts: int = 1
    retried: "tuple[DmTEVBusError, ...]" = ()

    def __init__(self, status: int, what: str, sentence: Optional[str] = None,
                 from_create: bool = False) -> None:
        self.status: int = status
        self.what: str = what
        self.status_name: str
        self.sentence: str
        self.status_name, self.sentence = describe(status, from_create)
        if sentence is not None:
            self.sentence = sentence
        super().__init__(f"{what}: {self.sentence}")


class CreateFailedError(DmTEVBusError):
    """Creating the connection failed: the target's service locator (TCP port
    3580) could not be reached or named no web server (status -1 from
    :class:`~dmtevbus.Target`; from a request, -1 is the target's own
    code)."""


class NotCreatedError(DmTEVBusError):
    """A request while no connection is open (status 43): the
    :class:`~dmtevbus.Target` was closed, or never opened."""


class ConnectFailedError(DmTEVBusError):
    """The target's web server refused the connection or could not be
    reached (status -52024)."""


class TransferFailedError(DmTEVBusError):
    """The transfer to the target failed for another reason: the connection
    closed early, the reply was too long, the transfer was aborted
    (statuses -52003, -52023), or a positive code that is libcurl's for a
    setting it refused or else the target's own (the sentence says both)."""


class TargetStatusError(DmTEVBusError):
    """The target's web server answered with an HTTP error status (300 or
    more), or did not answer in time (status -70229). The target's own
    code, if it sent one, does not reach the host."""


class TargetRefusedError(DmTEVBusError):
    """The target refused the request with its own error code, sent under an
    HTTP status below 300; ``code`` is that code (also the ``status``). A
    code equal to one of the library's statuses reads as the library's."""

    @property
    def code(self) -> int:
        """The target's own error code."""
        return self.status


class InvalidReplyError(DmTEVBusError):
    """The target's reply did not decode as the value asked for (status
    -77086)."""


class FirmwareNotSupportedError(DmTEVBusError):
    """:meth:`~dmtevbus.Target.flash` asked, and the target answered that it
    takes no firmware at address ``first``. Every call succeeded, so
    ``status`` is 0."""

    def __init__(self, first: int) -> None:
        super().__init__(SUCCESS, "flashing failed", f"the target does not accept firmware for {first}")
        self.status_name = "firmware-not-supported"
        self.first: int = first


class TargetInUseError(RuntimeError):
    """A second :class:`~dmtevbus.Target` was opened while one is open. The
    library holds one connection per process; close the other first."""


# By the table's short names, which tell the library's statuses from the
# target's own codes as the tool does.
_BY_NAME: Dict[str, Type[DmTEVBusError]] = {
    "create-failed": CreateFailedError,
    "not-created": NotCreatedError,
    "connect-failed": ConnectFailedError,
    "transfer-failed": TransferFailedError,
    "aborted": TransferFailedError,
    "libcurl-or-target-code": TransferFailedError,
    "target-error": TargetStatusError,
    "invalid-value": InvalidReplyError,
    "target-code": TargetRefusedError,
}


def error_for_status(status: int, what: str, from_create: bool = False) -> DmTEVBusError:
    """The exception for a status other than 0, saying ``what`` failed.

    ``from_create``: the status came from creating the connection.
    """
    if status == SUCCESS:
        raise ValueError("status 0 is success, not an error")
    name = describe(status, from_create)[0]
    cls = _BY_NAME.get(name, TargetRefusedError if status < 0 else TransferFailedError)
    return cls(status, what, from_create=from_create)
