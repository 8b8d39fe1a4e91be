"""The shared library and its eight functions, declared through ctypes.

Every function takes and returns fixed-width integers; declaring them
exactly makes ctypes convert (and refuse) arguments the way the C header
says, instead of passing Python ints as C ints.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import Optional

__all__ = ["LIBRARY_VARIABLE", "default_library_name", "library", "load"]

#: Environment variable naming the library file to load instead of the
#: system's one (a build tree's, for instance).
LIBRARY_VARIABLE = "DMTEVBUS_LIBRARY"

_loaded: Optional[ctypes.CDLL] = None
_loading = threading.Lock()


def default_library_name() -> str:
    """The file name the system's loader is asked for when nothing else is named."""
    return "dmTEVBus.dll" if sys.platform == "win32" else "libdmTEVBus.so.1"


def _declare(handle: ctypes.CDLL) -> ctypes.CDLL:
    int32 = ctypes.c_int32
    uint32 = ctypes.c_uint32
    uint8 = ctypes.c_uint8
    signatures = {
        "dmTEVBusCreateInstance": [ctypes.c_char_p],
        "dmTEVBusDeleteInstance": [],
        "dmTEVBusGetConfigurationData": [uint32, uint32, ctypes.POINTER(uint32), uint8],
        "dmTEVBusSetConfigurationData": [uint32, uint32, uint32, uint8],
        "dmTEVBusSupportsFirmwareDownload": [uint32, ctypes.POINTER(uint8)],
        "dmTEVBusStartFirmwareDownload": [uint32],
        "dmTEVBusWriteFirmware": [uint32, uint32, ctypes.POINTER(int32)],
        "dmTEVBusStopFirmwareDownload": [uint32],
    }
    for name, arguments in signatures.items():
        function = getattr(handle, name)
        function.argtypes = arguments
        function.restype = int32
    return handle


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library and declares its functions.

    ``path`` defaults to the file named by ``DMTEVBUS_LIBRARY``, else to
    ``libdmTEVBus.so.1`` (``dmTEVBus.dll`` on Windows, whose functions use
    the stdcall convention) found by the system's loader. Raises ``OSError``
    when the file cannot be loaded and ``AttributeError`` when it lacks one
    of the eight functions.
    """
    name = path or os.environ.get(LIBRARY_VARIABLE) or default_library_name()
    if sys.platform == "win32":
        return _declare(ctypes.WinDLL(name))
    return _declare(ctypes.CDLL(name))


def library() -> ctypes.CDLL:
    """The process's one loaded library, loaded on first use.

    The library keeps one process-wide connection, so every part of the
    package shares one handle to it.
    """
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded = load()
        return _loaded
