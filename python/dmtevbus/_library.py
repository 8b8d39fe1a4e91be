"""The shared library and its functions, declared through ctypes.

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

__all__ = [
    "FLASH_OBSERVER",
    "FlashOptions",
    "FlashReport",
    "FlashStep",
    "LIBRARY_VARIABLE",
    "PROGRESS",
    "STAGE_DONE",
    "STAGE_START",
    "STAGE_STOP",
    "STAGE_SUPPORTS",
    "STAGE_WRITE",
    "default_library_name",
    "library",
    "load",
]

#: Environment variable naming the library file to load instead of the
#: system's one (a build tree's, for instance).
LIBRARY_VARIABLE = "DMTEVBUS_LIBRARY"

_loaded: Optional[ctypes.CDLL] = None
_loading = threading.Lock()


def default_library_name() -> str:
    """The file name the system's loader is asked for when nothing else is named."""
    return "dmTEVBus.dll" if sys.platform == "win32" else "libdmTEVBus.so.1"


# The library's calling convention: stdcall on Windows, as its functions.
_FUNCTION_TYPE = ctypes.WINFUNCTYPE if sys.platform == "win32" else ctypes.CFUNCTYPE  # type: ignore[attr-defined]

#: dmTEVBusProgress: (user, wordsSent, wordsTotal) -> 0 to go on.
PROGRESS = _FUNCTION_TYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32)

#: DMTEVBUS_STAGE_...: where a flash stands or ended.
STAGE_SUPPORTS = 1
STAGE_START = 2
STAGE_WRITE = 3
STAGE_STOP = 4
STAGE_DONE = 5


class FlashStep(ctypes.Structure):
    """dmTEVBusFlashStep: what the observer is told."""

    _fields_ = [
        ("attempt", ctypes.c_uint32),
        ("stage", ctypes.c_uint32),
        ("wordsSent", ctypes.c_uint32),
        ("wordsTotal", ctypes.c_uint32),
        ("status", ctypes.c_int32),
        ("httpStatus", ctypes.c_int32),
    ]


#: dmTEVBusFlashObserver: (user, step) -> 0 to go on.
FLASH_OBSERVER = _FUNCTION_TYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(FlashStep))


class FlashOptions(ctypes.Structure):
    """dmTEVBusFlashOptions; ``size`` must be set to ``ctypes.sizeof(FlashOptions)``."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("blockWords", ctypes.c_uint32),
        ("retries", ctypes.c_uint32),
        ("retryDelayMs", ctypes.c_uint32),
        ("observer", FLASH_OBSERVER),
        ("user", ctypes.c_void_p),
    ]


class FlashReport(ctypes.Structure):
    """dmTEVBusFlashReport; ``size`` must be set to ``ctypes.sizeof(FlashReport)``."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("status", ctypes.c_int32),
        ("attempts", ctypes.c_uint32),
        ("stage", ctypes.c_uint32),
        ("wordsSent", ctypes.c_uint32),
        ("firstFailure", ctypes.c_int32),
        ("firstFailureHttpStatus", ctypes.c_int32),
        ("firstFailureStage", ctypes.c_uint32),
        ("milliseconds", ctypes.c_uint32),
    ]


def _declare(handle: ctypes.CDLL) -> ctypes.CDLL:
    int32 = ctypes.c_int32
    uint32 = ctypes.c_uint32
    uint8 = ctypes.c_uint8
    target = ctypes.c_void_p
    signatures = {
        "dmTEVBusCreateInstance": [ctypes.c_char_p],
        "dmTEVBusDeleteInstance": [],
        "dmTEVBusGetConfigurationData": [uint32, uint32, ctypes.POINTER(uint32), uint8],
        "dmTEVBusSetConfigurationData": [uint32, uint32, uint32, uint8],
        "dmTEVBusSupportsFirmwareDownload": [uint32, ctypes.POINTER(uint8)],
        "dmTEVBusStartFirmwareDownload": [uint32],
        "dmTEVBusWriteFirmware": [uint32, uint32, ctypes.POINTER(int32)],
        "dmTEVBusStopFirmwareDownload": [uint32],
        "dmTEVBusOpenTarget": [ctypes.c_char_p, uint32, ctypes.POINTER(target)],
        "dmTEVBusCloseTarget": [target],
        "dmTEVBusSetTargetTimeout": [target, uint32],
        "dmTEVBusTargetGetConfigurationData": [target, uint32, uint32, ctypes.POINTER(uint32),
                                               uint8],
        "dmTEVBusTargetSetConfigurationData": [target, uint32, uint32, uint32, uint8],
        "dmTEVBusTargetSupportsFirmwareDownload": [target, uint32, ctypes.POINTER(uint8)],
        "dmTEVBusTargetStartFirmwareDownload": [target, uint32],
        "dmTEVBusTargetWriteFirmware": [target, uint32, uint32, ctypes.POINTER(int32)],
        "dmTEVBusTargetStopFirmwareDownload": [target, uint32],
        "dmTEVBusTargetFlash": [target, uint32, uint32, ctypes.POINTER(int32), uint32, uint32,
                                PROGRESS, ctypes.c_void_p],
        "dmTEVBusTargetFlashEx": [target, uint32, uint32, ctypes.POINTER(int32),
                                  ctypes.POINTER(FlashOptions), ctypes.POINTER(FlashReport)],
        "dmTEVBusTargetLastHttpStatus": [target],
    }
    for name, arguments in signatures.items():
        function = getattr(handle, name)
        function.argtypes = arguments
        function.restype = int32
    for name in ("dmTEVBusStatusName", "dmTEVBusStatusText"):
        function = getattr(handle, name)
        function.argtypes = [int32]
        function.restype = ctypes.c_char_p
    return handle


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library and declares its functions.

    ``path`` defaults to the file named by ``DMTEVBUS_LIBRARY``, else to
    ``libdmTEVBus.so.1`` (``dmTEVBus.dll`` on Windows, whose functions use
    the stdcall convention) found by the system's loader. Raises ``OSError``
    when the file cannot be loaded and ``AttributeError`` when it lacks one
    of the functions (a library older than the target handles, say).
    """
    name = path or os.environ.get(LIBRARY_VARIABLE) or default_library_name()
    if sys.platform == "win32":
        return _declare(ctypes.WinDLL(name))
    return _declare(ctypes.CDLL(name))


def library() -> ctypes.CDLL:
    """The process's one loaded library, loaded on first use and shared
    by every part of the package."""
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded = load()
        return _loaded
