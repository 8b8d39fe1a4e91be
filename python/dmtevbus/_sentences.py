"""The sentences for the library's statuses, read from the table that the
``dmtevbus`` tool is built from; the build copies it into the package."""

from __future__ import annotations

import json
from functools import lru_cache
from importlib import resources
from typing import Any, Dict

TABLE_FILE = "status_sentences.json"


@lru_cache(maxsize=1)
def _table() -> Dict[str, Any]:
    text = resources.files(__package__).joinpath(TABLE_FILE).read_text(encoding="utf-8")
    return json.loads(text)


def describe_status(status: int) -> str:
    """The sentence the ``dmtevbus`` tool prints for a library status."""
    table = _table()
    for entry in table["statuses"]:
        if entry["status"] == status:
            return entry["sentence"]
    template = table["target_code"] if status < 0 else table["http_library"]
    return template.format(status=status)
