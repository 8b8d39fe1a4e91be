#!/usr/bin/python3
"""Checks the version resource of a Windows DLL or program: the fixed file
and product versions and the strings File Properties shows.

Usage: check_version_resource.py BINARY VERSION (VERSION as in 1.2.0)
"""
import struct
import sys

MIT = "MIT licence"


def utf16(text):
    return text.encode("utf-16-le")


def string_value(data, key):
    """The value after a String block's key (UTF-16, NUL-ended, padded to
    four bytes within the resource); None when the key is missing."""
    at = data.find(utf16(key) + b"\0\0")
    if at < 0:
        return None
    at += len(utf16(key)) + 2
    while data[at:at + 2] == b"\0\0":
        at += 2
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def main():
    binary, version = sys.argv[1], sys.argv[2]
    with open(binary, "rb") as f:
        data = f.read()
    problems = []
    at = data.find(utf16("VS_VERSION_INFO"))
    if at < 0:
        print(f"{binary}: no version resource", file=sys.stderr)
        return 1
    info = data[at:]
    signature = info.find(struct.pack("<I", 0xFEEF04BD))
    if signature < 0:
        problems.append("no fixed file information")
    else:
        (_, _, file_ms, file_ls, product_ms, product_ls) = struct.unpack_from("<6I", info, signature)
        parts = [int(p) for p in version.split(".")] + [0]
        expected_ms = (parts[0] << 16) | parts[1]
        expected_ls = (parts[2] << 16) | parts[3]
        for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
            if (ms, ls) != (expected_ms, expected_ls):
                problems.append(f"fixed {what} version {ms >> 16}.{ms & 0xFFFF}.{ls >> 16}"
                                f".{ls & 0xFFFF}, not {version}.0")
    expected = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "dmTEVBus",
        "FileDescription": None,
        "LegalCopyright": None,
    }
    for key, want in expected.items():
        got = string_value(info, key)
        if got is None or got == "":
            problems.append(f"no {key}")
        elif want is not None and got != want:
            problems.append(f"{key} is {got!r}, not {want!r}")
    copyright_text = string_value(info, "LegalCopyright") or ""
    if MIT not in copyright_text:
        problems.append(f"LegalCopyright {copyright_text!r} does not name the {MIT}")
    if problems:
        for problem in problems:
            print(f"{binary}: {problem}", file=sys.stderr)
        return 1
    print(f"{binary}: version resource {version}, {string_value(info, 'FileDescription')!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
