"""Exceptions for the library's statuses, with the tool's sentences.

Every failure of a call into the library becomes an instance of a subclass
of :class:`DmTEVBusError`, chosen by the status, so a caller can catch a
cause (``except dmtevbus.ConnectFailedError``) or every failure at once.

The statuses' constants (``TIMED_OUT = -52007``, ...) and the classes of
the statuses that have none written here (``TimedOutError``, ...) are made
from the library's status catalogue when the package is imported.
"""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Type

from . import _catalogue
from ._sentences import describe

# The constants and classes made from the catalogue are added at the end.
__all__: List[str] = [
    "DmTEVBusError",
    "CreateFailedError",
    "NotCreatedError",
    "ConnectFailedError",
    "TransferFailedError",
    "TargetStatusError",
    "TargetRefusedError",
    "RefusedWithoutCodeError",
    "InvalidReplyError",
    "FirmwareNotSupportedError",
    "TargetInUseError",
]

# The statuses of the C header, by the same names without the DMTEVBUS_
# prefix, from the catalogue.
_STATUSES = _catalogue.statuses()
_CONSTANTS: Dict[str, int] = {_catalogue.constant_name(name): status for status, name in _STATUSES}
globals().update(_CONSTANTS)
__all__ += list(_CONSTANTS)
SUCCESS: int = _CONSTANTS["SUCCESS"]


class DmTEVBusError(Exception):
    """A call into the library failed.

    ``status`` is the library's status (see the C header); ``status_name``
    and ``sentence`` say what it means, as the ``dmtevbus`` tool says it
    (its ``statusName`` and sentence); ``what`` is the operation that
    failed, e.g. ``"reading 3/17 failed"``. ``str()`` gives
    ``"<what>: <sentence>"``, the tool's message for the same failure.

    From :meth:`~dmtevbus.Target.flash`, ``attempts`` counts the downloads
    it started (0 when none was), ``retried`` holds the failure that ended
    each earlier one, oldest first (the tool's JSON ``retried``), and
    ``report`` is the library's :class:`~dmtevbus.FlashReport`.
    """

    attempts: int = 1
    retried: "tuple[FailedAttempt, ...]" = ()
    report: "Optional[FlashReport]" = None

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
    """Opening the target failed. Its subclasses say why: no service locator
    answered (``NoLocatorError``), it named no web server
    (``NoWebServerError``), the name does not resolve
    (``HostNotFoundError``), the host text is no host name or plain dotted
    IPv4 address (``BadHostTextError``, ``Ipv6NotSupportedError``), or the
    time limit ran out first (``TimedOutError`` is a
    :class:`TargetStatusError`). Status -1 itself comes from the library's
    create only; from a request, -1 is the target's own code."""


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
    more; status -70229, ``http_status`` says which), or did not answer
    within the Target's time limit (``TimedOutError``, status -52007). The
    target's own code, if it sent one, does not reach the host."""

    http_status: int = 0


class TargetRefusedError(DmTEVBusError):
    """The target refused the request with its own error code, sent under an
    HTTP status below 300; ``code`` is that code (also the ``status``). A
    code equal to one of the library's statuses reads as the library's."""

    @property
    def code(self) -> int:
        """The target's own error code."""
        return self.status


class RefusedWithoutCodeError(TargetRefusedError):
    """The target answered with an error document whose code is of no use
    (0, a text, null, a fraction): the request failed all the same (status
    -52039, ``target-refused``). ``http_status`` is the reply's HTTP
    status; ``code`` is None."""

    http_status: int = 0

    @property
    def code(self) -> Optional[int]:  # type: ignore[override]
        """None: the target sent no usable code."""
        return None


class InvalidReplyError(DmTEVBusError):
    """The target's reply did not decode as the value asked for (status
    -77086)."""


class FirmwareNotSupportedError(DmTEVBusError):
    """:meth:`~dmtevbus.Target.flash` asked, and the target answered that it
    takes no firmware at address ``first`` (status -52037); nothing was
    sent."""

    def __init__(self, status: int, what: str, sentence: Optional[str] = None,
                 from_create: bool = False, first: Optional[int] = None) -> None:
        super().__init__(status, what, sentence, from_create)
        self.first: Optional[int] = first


class TargetInUseError(RuntimeError):
    """No longer raised: any number of :class:`~dmtevbus.Target` objects may
    be open at once. Kept so that code that catches it still loads."""


# Families of the statuses that have no class written here: a time-out is a
# kind of target error (it was -70229 before the target handles), and
# every failure to find the target is a kind of create failure.
_PARENTS: Dict[str, Type[DmTEVBusError]] = {
    "timed-out": TargetStatusError,
    "no-locator": CreateFailedError,
    "no-web-server": CreateFailedError,
    "host-not-found": CreateFailedError,
    "bad-host-text": CreateFailedError,
    "ipv6-not-supported": CreateFailedError,
}

# By the catalogue's short names, which tell the library's statuses from
# the target's own codes as the tool does.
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
    # Named apart from the target's own code, whose class has this name's.
    "target-refused": RefusedWithoutCodeError,
    "firmware-not-supported": FirmwareNotSupportedError,
}


def _status_class(status: int, name: str) -> Type[DmTEVBusError]:
    parent = _PARENTS.get(name, DmTEVBusError)
    namespace: Dict[str, Any] = {
        "__doc__": f"Status {status} (``{name}``); see :func:`dmtevbus.describe_status`.",
        "__module__": __name__,
    }
    return type(_catalogue.class_name(name), (parent,), namespace)


for _status, _name in _STATUSES:
    if _status != SUCCESS and _name not in _BY_NAME:
        # A name whose class name is one written above takes that
        # class rather than replacing it under the same name.
        _written = globals().get(_catalogue.class_name(_name))
        if isinstance(_written, type) and issubclass(_written, DmTEVBusError):
            _BY_NAME[_name] = _written
            continue
        _cls = _status_class(_status, _name)
        _BY_NAME[_name] = _cls
        globals()[_cls.__name__] = _cls
        __all__.append(_cls.__name__)


def error_for_status(status: int, what: str, from_create: bool = False,
                     sentence: Optional[str] = None) -> DmTEVBusError:
    """The exception for a status other than 0, saying ``what`` failed.

    ``from_create``: the status came from opening the target. ``sentence``:
    the caller's own wording of the status, from what it knows beyond it.
    """
    if status == SUCCESS:
        raise ValueError("status 0 is success, not an error")
    name = describe(status, from_create)[0]
    cls = _BY_NAME.get(name, TargetRefusedError if status < 0 else TransferFailedError)
    return cls(status, what, sentence, from_create=from_create)
