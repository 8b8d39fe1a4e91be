#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (C) 2026 the dmTEVBus developers. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: firmware
short_description: Flash a firmware image to a target's slot
description:
  - Downloads a firmware image to the slot C(first) of a dmTEVBus target through the library's
    flash procedure, the one the C(dmtevbus) tool uses. The target is asked whether it takes
    firmware there, the download is started, the image is sent in blocks of C(block_words)
    words and the download is stopped. After a failed block or stop the whole download starts
    again, up to C(retries) times.
  - The protocol cannot read an image back, so the module can only tell that a target already
    runs the image through an optional version check. With C(version_first),
    C(version_second) and C(version), it reads that configuration value first and flashes
    only when it differs from C(version); after the flash it reads the value again and
    returns it.
  - B(Without the version check it always flashes), and reports a change whenever a download
    was started; a flash that ends before any (the target takes no firmware in that slot, or
    refuses the first start) reports none.
  - In check mode it reads the version (when the check is asked for), reports what it would
    do, and sends no firmware request.
version_added: "1.3.0"
author:
  - dmTEVBus project
extends_documentation_fragment:
  - dmtevbus.target.target
options:
  first:
    description: The firmware slot's address, 0 to 4294967295.
    type: int
    required: true
  image:
    description:
      - The image's path on the machine the module runs on. It holds whole 32-bit words, least
        significant byte first, as the target stores them.
      - An empty file or a size that is not a multiple of 4 bytes is refused before anything is
        sent.
    type: path
    required: true
  block_words:
    description: Words sent in one block, 1 to 4294967295.
    type: int
    default: 256
  retries:
    description:
      - How often the whole download starts again after a failed block write or stop.
      - A failed support question or start is not tried again.
    type: int
    default: 2
  version_first:
    description: The first address word of the configuration value that holds the running version.
    type: int
  version_second:
    description: The second address word of that value.
    type: int
  version:
    description:
      - The version that C(image) is. When the target reports it already, nothing is sent.
    type: int
  flag:
    description: C(true) to read the persistent version value, C(false) for the working value.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
    details: With the version check, the diff shows the version before and the one flashed,
      under a header that names the host and the slot.
"""

EXAMPLES = r"""
- name: Flash release 7 unless the target runs it already
  dmtevbus.target.firmware:
    host: "{{ ansible_host | default(inventory_hostname) }}"
    first: 0
    image: /srv/firmware/drive-7.bin
    version_first: 1
    version_second: 1
    version: 7
    retries: 3

- name: Flash a test image every time, from the bench PC next to the targets
  dmtevbus.target.firmware:
    host: "{{ ansible_host | default(inventory_hostname) }}"
    first: 1
    image: /srv/firmware/test.bin
    block_words: 1024
    timeout: 30
  delegate_to: bench-pc
"""

RETURN = r"""
host:
  description: The target's host, as given.
  returned: always
  type: str
  sample: 192.0.2.11
first:
  description: The firmware slot's address.
  returned: always
  type: int
  sample: 0
flashed:
  description: Whether the image was sent (in check mode, whether it would be).
  returned: always
  type: bool
  sample: true
msg:
  description: What it did, in one sentence.
  returned: always
  type: str
  sample: flashed 4096 bytes (1024 words) to slot 0 in 1 attempt
bytes:
  description: The image's size in bytes.
  returned: when the image was read
  type: int
  sample: 4096
words:
  description: The 32-bit words of the image.
  returned: when the image was read
  type: int
  sample: 1024
blocks:
  description: The write requests of the last attempt.
  returned: when flashed
  type: int
  sample: 4
attempts:
  description: The downloads started, 1 plus one for each restart.
  returned: when a download was started (or its start was tried)
  type: int
  sample: 1
seconds:
  description: The whole flash, as the library measured it.
  returned: when flashed
  type: float
  sample: 0.12
retried:
  description:
    - Each earlier attempt that was started again, oldest first, as the Python package reports
      it (where it failed, the words sent, what failed, the status, its name and the HTTP
      status of the reply, 0 if none came).
  returned: when a download was started
  type: list
  elements: dict
  sample: [{"stage": "write", "words_sent": 512, "what": "sending the firmware failed after 512 of 1024 words",
            "status": -52007, "status_name": "timed-out", "http_status": 0}]
stage:
  description:
    - Where the flash ended, as the library's report says. C(done) once the target holds the
      image; else C(supports), C(start), C(write) or C(stop).
  returned: when a flash was tried
  type: str
  sample: done
words_sent:
  description: Words the target acknowledged in the last download.
  returned: when a flash was tried
  type: int
  sample: 1024
first_failure:
  description:
    - The first request of the flash that failed, also when a retry then succeeded (C(stage),
      C(status), C(status_name), C(http_status)).
  returned: when a request of the flash failed
  type: dict
  sample: {"stage": "write", "status": -52007, "status_name": "timed-out", "http_status": 0}
version_before:
  description: The version value read before.
  returned: with the version check
  type: int
  sample: 6
version_after:
  description: The version value read again after the flash. A target may report the new
    version only once it has started the new image; the module then warns.
  returned: with the version check, when flashed
  type: int
  sample: 7
status:
  description: The library's status of the failed request (see the C header).
  returned: failure
  type: int
  sample: -52003
status_name:
  description: The status's short name.
  returned: failure
  type: str
  sample: firmware-not-supported
sentence:
  description: The library's sentence for the status.
  returned: failure
  type: str
  sample: the target does not accept firmware for 9
"""

import os

from ansible.module_utils.basic import AnsibleModule

from ansible_collections.dmtevbus.target.plugins.module_utils.target import (
    TARGET_ARGUMENTS,
    attempt_fields,
    check_words,
    report_fields,
    dmtevbus,
    opened,
    repeat,
    start,
)

VERSION_OPTIONS = ("version_first", "version_second", "version")


def read_image(module, path):
    # Checked here, not only by the flash, so that check mode refuses the
    # same images a real run would.
    try:
        # Asked before opening: opening a FIFO would wait for a writer.
        if not os.path.isfile(path):
            raise ValueError("not a regular file")
        with open(path, "rb") as file:
            data = file.read()
    except (OSError, ValueError) as error:
        module.fail_json(msg="cannot read the image %s: %s" % (path, error))
    if not data or len(data) % 4 != 0:
        module.fail_json(
            msg="cannot flash %s: its size (%d bytes) is not a whole, non-zero number of 32-bit words"
            % (path, len(data))
        )
    return data


def main():
    module = AnsibleModule(
        argument_spec=dict(
            TARGET_ARGUMENTS,
            first=dict(type="int", required=True),
            image=dict(type="path", required=True),
            block_words=dict(type="int", default=256),
            retries=dict(type="int", default=2),
            version_first=dict(type="int"),
            version_second=dict(type="int"),
            version=dict(type="int"),
            flag=dict(type="bool", default=False),
        ),
        required_together=[VERSION_OPTIONS],
        supports_check_mode=True,
    )
    start(module)
    params = module.params
    check_words(module, [(name, params[name]) for name in ("first", "block_words") + VERSION_OPTIONS])
    if params["block_words"] == 0:
        module.fail_json(msg="block_words must be at least 1")
    first, checked = params["first"], params["version"] is not None
    result = dict(changed=False, flashed=False, host=params["host"], first=first)
    data = read_image(module, params["image"])
    result.update(bytes=len(data), words=len(data) // 4)

    def read_version():
        return repeat(
            lambda: target.get(params["version_first"], params["version_second"], params["flag"]),
            params["retries"],
        )

    with opened(module, result) as target:
        if checked:
            result["version_before"] = read_version()
            if result["version_before"] == params["version"]:
                result["msg"] = "the target runs version %d already; nothing sent" % params["version"]
                module.exit_json(**result)
            if module._diff:
                header = "%s slot %d" % (params["host"], first)
                result["diff"] = dict(
                    before_header=header,
                    after_header=header,
                    before="slot %d version: %d\n" % (first, result["version_before"]),
                    after="slot %d version: %d\n" % (first, params["version"]),
                )
        result.update(changed=True, flashed=True)
        unchecked = "" if checked else " (without a version check it always flashes)"
        if module.check_mode:
            result["msg"] = "would flash %d bytes (%d words) to slot %d%s" % (
                len(data), len(data) // 4, first, unchecked)
            module.exit_json(**result)
        try:
            flashed = target.flash(first, data, block_words=params["block_words"],
                                   retries=params["retries"])
        except dmtevbus.DmTEVBusError as error:
            result["flashed"] = False
            report = getattr(error, "report", None)
            if report is None:
                raise
            # Only a started download changes the target; a refused
            # support question or first start leaves it as it was.
            result["changed"] = report.attempts > 1 or report.stage in ("write", "stop", "done")
            result.update(report_fields(report))
            if report.attempts > 0:
                result.update(attempts=report.attempts,
                              retried=[attempt_fields(earlier) for earlier in error.retried])
            raise
        result.update(report_fields(flashed.report))
        result.update(
            blocks=flashed.blocks,
            attempts=flashed.attempts,
            seconds=round(flashed.seconds, 3),
            retried=[attempt_fields(earlier) for earlier in flashed.retried],
            msg="flashed %d bytes (%d words) to slot %d in %d attempt%s%s" % (
                flashed.bytes, flashed.words, first, flashed.attempts,
                "" if flashed.attempts == 1 else "s", unchecked),
        )
        if checked:
            result["version_after"] = read_version()
            if result["version_after"] != params["version"]:
                module.warn(
                    "%s reports version %d after the flash, not %d: it may take the new "
                    "image only once it starts again"
                    % (params["host"], result["version_after"], params["version"])
                )
    module.exit_json(**result)


if __name__ == "__main__":
    main()
