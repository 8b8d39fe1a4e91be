"""The library's status catalogue: which statuses it has, by name.

The catalogue is one data file, compiled into the library; the package
reads the same file for the statuses' numbers and names, so that its
constants and exception classes are made from it rather than typed in. An
installed package carries a copy (made by setup.py); used from the source
tree (PYTHONPATH=python), it reads the project's own file.
"""

from __future__ import annotations

import json
from importlib import resources
from pathlib import Path
from typing import List, Tuple

CATALOGUE_FILE = "status_catalogue.json"
# Where the library keeps it, from this folder in the project's tree.
_SOURCE_TREE_FILE = Path(__file__).resolve().parents[2] / "adapter" / CATALOGUE_FILE


def _text() -> str:
    shipped = resources.files(__package__).joinpath(CATALOGUE_FILE)
    if shipped.is_file():
        return shipped.read_text(encoding="utf-8")
    if _SOURCE_TREE_FILE.is_file():
        return _SOURCE_TREE_FILE.read_text(encoding="utf-8")
    raise ImportError(
        f"the status catalogue {CATALOGUE_FILE} is neither in the package nor at "
        f"{_SOURCE_TREE_FILE}: install the package from the project's tree")


def statuses() -> List[Tuple[int, str]]:
    """(status, name) of each of the library's own statuses, in the
    catalogue's order."""
    return [(row["status"], row["name"]) for row in json.loads(_text())["statuses"]]


def constant_name(name: str) -> str:
    """The constant for a status name: "timed-out" -> "TIMED_OUT", as the
    C header's macros without their prefix."""
    return name.upper().replace("-", "_")


def class_name(name: str) -> str:
    """The exception class for a status name: "timed-out" -> "TimedOutError"."""
    return "".join(word.capitalize() for word in name.split("-")) + "Error"
