"""Argument checks, done before anything is sent.

ctypes would silently wrap a negative number or one above 2**32 - 1 into
range; these checks refuse such arguments instead.
"""

from __future__ import annotations

import array
import operator
import sys
from typing import Any, Iterable, Union

# The library's words are 32-bit; "i" is that wide on every platform it runs on.
assert array.array("i").itemsize == 4

UINT32_MAX = 0xFFFFFFFF
INT32_MIN = -0x80000000

Words = Union[Iterable[int], "array.array[int]"]


def integer(name: str, value: Any) -> int:
    """``value`` as an int; bools and non-integers are a TypeError."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not a bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def uint32(name: str, value: Any) -> int:
    """``value`` checked to be a whole number from 0 to 2**32 - 1."""
    number = integer(name, value)
    if not 0 <= number <= UINT32_MAX:
        raise ValueError(f"{name} must be from 0 to {UINT32_MAX}, not {number}")
    return number


def flag(value: Any) -> int:
    """The flag as the byte the library takes: a bool, or 0 or 1."""
    if isinstance(value, bool):
        return int(value)
    number = integer("flag", value)
    if number not in (0, 1):
        raise ValueError(f"flag must be True or False (or 1 or 0), not {number}")
    return number


def word_array(words: Any) -> "array.array[int]":
    """The words as a signed 32-bit array in the host's byte order.

    Each word may be given signed (from -2**31) or unsigned (up to
    2**32 - 1); unsigned ones above 2**31 - 1 are sent as the signed word
    with the same bits. An ``array.array`` of 4-byte items is taken as it
    is.
    """
    if isinstance(words, (str, bytes, bytearray, memoryview)):
        raise TypeError("words must be a sequence of integers; for an image in bytes use flash()")
    if isinstance(words, array.array) and words.itemsize == 4 and words.typecode in "iIlL":
        return array.array("i", words.tobytes())
    try:
        items = list(words)
    except TypeError:
        raise TypeError(f"words must be a sequence of integers, not {type(words).__name__}") from None
    # array.array takes True and False as 1 and 0; a bool is refused here
    # as it is for an address.
    if not any(type(word) is bool for word in items):
        try:
            return array.array("i", items)
        except (OverflowError, TypeError):
            pass
    # Slow path: name the first word that is wrong, or fold unsigned words
    # into their signed form.
    result = array.array("i")
    for index, word in enumerate(items):
        number = integer(f"words[{index}]", word)
        if not INT32_MIN <= number <= UINT32_MAX:
            raise ValueError(
                f"words[{index}] must be a 32-bit word (from {INT32_MIN} to {UINT32_MAX}), "
                f"not {number}"
            )
        result.append(number - 0x100000000 if number > 0x7FFFFFFF else number)
    return result


def image_words(data: bytes) -> "array.array[int]":
    """An image's bytes as words: each 4 bytes, least significant first."""
    words = array.array("i", data)
    if sys.byteorder == "big":
        words.byteswap()
    return words
