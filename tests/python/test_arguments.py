"""Arguments out of range are refused before anything is sent: the
simulator's request log stays empty."""

import pytest

import dmtevbus
from conftest import logged_before_fence, logged_with_a_new_target

U32_LIMIT = 2**32

# (name, call on an open Target, exception)
BAD_CALLS = [
    ("negative first", lambda t, d: t.get(-1, 0), ValueError),
    ("second above 2**32-1", lambda t, d: t.get(0, U32_LIMIT), ValueError),
    ("float address", lambda t, d: t.get(0, 1.0), TypeError),
    ("text address", lambda t, d: t.get("3", 17), TypeError),
    ("bool address", lambda t, d: t.get(True, 17), TypeError),
    ("flag 2", lambda t, d: t.get(3, 17, flag=2), ValueError),
    ("flag as text", lambda t, d: t.get(3, 17, flag="false"), TypeError),
    ("negative value", lambda t, d: t.set(3, 17, -1), ValueError),
    ("value above 2**32-1", lambda t, d: t.set(3, 17, U32_LIMIT), ValueError),
    ("supports above 2**32-1", lambda t, d: t.supports_firmware(U32_LIMIT), ValueError),
    ("start negative", lambda t, d: t.start_download(-1), ValueError),
    ("stop above 2**32-1", lambda t, d: t.stop_download(U32_LIMIT), ValueError),
    ("word above 2**32-1", lambda t, d: t.write_block(0, [1, U32_LIMIT]), ValueError),
    ("word below -2**31", lambda t, d: t.write_block(0, [-2**31 - 1]), ValueError),
    ("float word", lambda t, d: t.write_block(0, [1.0]), TypeError),
    ("bool word", lambda t, d: t.write_block(0, [1, True]), TypeError),
    ("bytes as words", lambda t, d: t.write_block(0, b"\0\0\0\0"), TypeError),
    ("words not a sequence", lambda t, d: t.write_block(0, 5), TypeError),
    ("empty image", lambda t, d: t.flash(0, b""), ValueError),
    ("image of 6 bytes", lambda t, d: t.flash(0, b"\0" * 6), ValueError),
    ("image of another type", lambda t, d: t.flash(0, [1, 2]), TypeError),
    ("missing image file", lambda t, d: t.flash(0, d / "missing.bin"), FileNotFoundError),
    ("image file of 3 bytes", lambda t, d: t.flash(0, write(d / "short.bin", b"abc")), ValueError),
    ("image is a folder", lambda t, d: t.flash(0, d), IsADirectoryError),
    ("no words per block", lambda t, d: t.flash(0, b"\0" * 4, block_words=0), ValueError),
    ("negative retries", lambda t, d: t.flash(0, b"\0" * 4, retries=-1), ValueError),
    ("progress not callable", lambda t, d: t.flash(0, b"\0" * 4, progress=1), TypeError),
    ("flash to a negative address", lambda t, d: t.flash(-1, b"\0" * 4), ValueError),
    ("negative time limit", lambda t, d: setattr(t, "timeout", -1), ValueError),
]


def write(path, data):
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("call, error", [row[1:] for row in BAD_CALLS],
                         ids=[row[0] for row in BAD_CALLS])
def test_refused_before_anything_is_sent(simulator, quiet_target, tmp_path, call, error):
    with pytest.raises(error):
        call(quiet_target, tmp_path)
    assert logged_before_fence(simulator, quiet_target) == []


def test_messages_name_the_argument(quiet_target):
    with pytest.raises(ValueError, match=r"^second must be from 0 to 4294967295, not -5$"):
        quiet_target.get(1, -5)
    with pytest.raises(ValueError, match=r"words\[1\]"):
        quiet_target.write_block(0, [0, U32_LIMIT])
    with pytest.raises(ValueError, match="is not a multiple of 4 bytes"):
        quiet_target.flash(0, b"\0" * 5)


@pytest.mark.parametrize("host, error", [("{}\0x", ValueError), ("{}ä", ValueError),
                                         (b"127.0.0.1", TypeError)],
                         ids=["NUL", "not ASCII", "bytes"])
def test_bad_host_is_refused_before_asking(simulator, host, error):
    simulator.control.clear_requests()
    with pytest.raises(error):
        dmtevbus.Target(host.format(simulator.host) if isinstance(host, str) else host)
    # The locator was asked only by the Target opened after it.
    assert [e["server"] for e in logged_with_a_new_target(simulator)] == ["locator"]
