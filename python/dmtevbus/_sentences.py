"""The sentences for the library's statuses, chosen as the ``dmtevbus`` tool
chooses them (docs/status-sentences.md), from the same table: the build
copies tools/cli/status_sentences.json into the package."""

from __future__ import annotations

import ctypes
import ctypes.util
import json
from functools import lru_cache
from importlib import resources
from typing import Any, Callable, Dict, Optional, Tuple

TABLE_FILE = "status_sentences.json"

# libcurl's text for a code it does not define.
_UNKNOWN_LIBCURL_CODE = b"Unknown error"
# Far above any code libcurl defines; probing stops here.
_LIBCURL_CODES_PROBED = 1000


@lru_cache(maxsize=1)
def _table() -> Dict[str, Any]:
    text = resources.files(__package__).joinpath(TABLE_FILE).read_text(encoding="utf-8")
    return json.loads(text)


@lru_cache(maxsize=1)
def _libcurl_text() -> Optional[Callable[[int], bytes]]:
    # The libcurl that the library itself loaded (the same file by its
    # soname); on Windows it is inside the DLL and out of reach.
    for name in ("libcurl.so.4", ctypes.util.find_library("curl")):
        if not name:
            continue
        try:
            function = ctypes.CDLL(name).curl_easy_strerror
        except (OSError, AttributeError):
            continue
        function.argtypes = [ctypes.c_int]
        function.restype = ctypes.c_char_p
        return function
    return None


@lru_cache(maxsize=1)
def _libcurl_last() -> int:
    # CURL_LAST of the libcurl in use: one past the highest code it has a
    # text for. Retired codes inside the range have none, but the last code
    # before CURL_LAST is always a current one.
    text = _libcurl_text()
    if text is None:
        return 1
    defined = [code for code in range(1, _LIBCURL_CODES_PROBED)
               if text(code) != _UNKNOWN_LIBCURL_CODE]
    return max(defined, default=0) + 1


def describe(status: int, from_create: bool = False) -> Tuple[str, str]:
    """The short name and the sentence the ``dmtevbus`` tool gives a status.

    ``from_create``: the status came from creating the connection, not from
    a request; some statuses are the library's only there, and the target's
    own code otherwise. A positive status that libcurl defines is either
    libcurl's or the target's, and the sentence says both (where libcurl
    cannot be loaded, as on Windows, it reads as the target's own code).
    """
    table = _table()
    for row in table["statuses"]:
        if row["status"] == status and (from_create or row.get("only") != "create"):
            return row["name"], row["sentence"]
    if 0 < status < _libcurl_last():
        entry = table["libcurlOrTargetCode"]
        text = _libcurl_text()
        assert text is not None
        libcurl = text(status).decode("ascii", errors="replace")
        return entry["name"], entry["sentence"].replace("{status}", str(status)).replace(
            "{libcurl}", libcurl)
    entry = table["targetCode"]
    return entry["name"], entry["sentence"].replace("{status}", str(status))


def describe_status(status: int, from_create: bool = False) -> str:
    """The sentence the ``dmtevbus`` tool prints for a library status (see
    :func:`describe`)."""
    return describe(status, from_create)[1]
