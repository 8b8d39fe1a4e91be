"""Scripts and test benches reach a target through the dmTEVBus library.

>>> import dmtevbus
>>> with dmtevbus.Target("127.0.0.1") as target:
...     target.set(3, 17, 42, flag=True)
...     print(target.get(3, 17, flag=True))
42

:class:`Target` is the connection; failures raise subclasses of
:class:`DmTEVBusError`; :mod:`dmtevbus.testing` runs the target simulator
for tests.
"""

from importlib import metadata as _metadata

from . import errors as _errors
from ._library import LIBRARY_VARIABLE, load
from ._sentences import describe_status
from .errors import *  # noqa: F401,F403 (the statuses and exception classes, by errors.__all__)
from .target import DEFAULT_TIMEOUT, FailedAttempt, FlashReport, FlashResult, Target

try:
    __version__: str = _metadata.version("dmtevbus")
except _metadata.PackageNotFoundError:  # used from the source tree
    __version__ = "0+unknown"

__all__ = ["Target", "DEFAULT_TIMEOUT", "FlashResult", "FlashReport", "FailedAttempt", "describe_status", "load", "LIBRARY_VARIABLE", *_errors.__all__]
