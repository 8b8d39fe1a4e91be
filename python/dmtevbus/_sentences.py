"""The words for the library's statuses, from the library itself
(``dmTEVBusStatusName`` and ``dmTEVBusStatusText`` over its one status
catalogue), told as the ``dmtevbus`` tool tells them."""

from __future__ import annotations

from typing import Tuple

from ._library import library

# A number the library never returns itself: its words are those of any
# target's own code.
_SOME_TARGET_CODE = -0x80000000
_CREATE_FAILED = -1
_TARGET_ERROR = -70229
_TARGET_CODE = "target-code"


def describe(status: int, from_create: bool = False) -> Tuple[str, str]:
    """The short name and the sentence the ``dmtevbus`` tool gives a status.

    ``from_create``: the status came from opening the target, not from a
    request. -1 is the library's own status only there; from a request it
    is the target's own code. A positive status that libcurl defines is
    either libcurl's or the target's, and the sentence says both.
    """
    handle = library()
    words_of = _SOME_TARGET_CODE if status == _CREATE_FAILED and not from_create else status
    name = handle.dmTEVBusStatusName(words_of).decode("ascii")
    sentence = handle.dmTEVBusStatusText(words_of).decode("ascii")
    # The catalogue leaves a target's code to the caller, who has it.
    if name == _TARGET_CODE:
        sentence = f"{sentence} {status}"
    return name, sentence


def describe_status(status: int, from_create: bool = False) -> str:
    """The sentence the ``dmtevbus`` tool prints for a library status (see
    :func:`describe`)."""
    return describe(status, from_create)[1]


def target_error_sentence(http_status: int, time_limited: bool) -> str:
    """The sentence for a target-error, worded from what the caller knows,
    as the ``dmtevbus`` tool words it: the reply's HTTP status (0: no reply
    came) and whether the request had a time limit. The catalogue's
    sentence covers every case; this one names the status, and leaves out
    the connect limit that only a request without a time limit can reach.
    """
    if http_status >= 300:
        return f"the target's web server refused the request with HTTP status {http_status}"
    if http_status > 0:
        # An error document without a code, under a status that is no refusal.
        return ("the target refused the request with an error document that gives no code "
                f"(HTTP status {http_status})")
    if not time_limited:
        return describe(_TARGET_ERROR)[1]
    return "the target's web server refused the request with an HTTP status of 300 or more"
