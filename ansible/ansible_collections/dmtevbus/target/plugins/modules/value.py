#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (C) 2026 the dmTEVBus developers. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: value
short_description: Ensure that a target's configuration value has a given value
description:
  - Reads the configuration value at C(first)/C(second) of a dmTEVBus target and writes
    C(value) only when the value read differs, so that a second run reports no change.
  - With C(flag) the persistent value is read and written (a write then sets the working
    value too); without it, the working value only.
  - In check mode it reads and reports what it would write, and writes nothing.
    With C(--diff) it shows the value before and after.
version_added: "1.3.0"
author:
  - dmTEVBus project
extends_documentation_fragment:
  - dmtevbus.target.target
  - dmtevbus.target.target.address
  - dmtevbus.target.target.retries
options:
  value:
    description: The value it must hold, 0 to 4294967295.
    type: int
    required: true
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
"""

EXAMPLES = r"""
- name: Set the axis gain in the persistent configuration
  dmtevbus.target.value:
    host: "{{ ansible_host | default(inventory_hostname) }}"
    first: 3
    second: 17
    value: 42
    flag: true

- name: Set a working value with a short time limit and one retry
  dmtevbus.target.value:
    host: "{{ ansible_host | default(inventory_hostname) }}"
    first: 3
    second: 18
    value: 1000
    timeout: 2
    retries: 1
"""

RETURN = r"""
host:
  description: The target's host, as given.
  returned: always
  type: str
  sample: 192.0.2.11
first:
  description: The value's first address word.
  returned: always
  type: int
  sample: 3
second:
  description: The value's second address word.
  returned: always
  type: int
  sample: 17
flag:
  description: Whether the persistent value was meant.
  returned: always
  type: bool
  sample: true
value:
  description: The value it holds now (in check mode, the value it would hold).
  returned: success
  type: int
  sample: 42
before:
  description: The value read before any write.
  returned: when the read succeeded
  type: int
  sample: 0
status:
  description: The library's status of the failed request (see the C header).
  returned: failure
  type: int
  sample: -52007
status_name:
  description: The status's short name.
  returned: failure
  type: str
  sample: timed-out
sentence:
  description: The library's sentence for the status.
  returned: failure
  type: str
  sample: the target did not answer within the time limit
"""

from ansible.module_utils.basic import AnsibleModule

from ansible_collections.dmtevbus.target.plugins.module_utils.target import (
    RETRIES_ARGUMENT,
    TARGET_ARGUMENTS,
    check_words,
    opened,
    repeat,
    start,
)


def describe(params, value):
    kind = "persistent" if params["flag"] else "working"
    return "%d/%d %s value: %d\n" % (params["first"], params["second"], kind, value)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            TARGET_ARGUMENTS,
            first=dict(type="int", required=True),
            second=dict(type="int", required=True),
            value=dict(type="int", required=True),
            flag=dict(type="bool", default=False),
            retries=RETRIES_ARGUMENT,
        ),
        supports_check_mode=True,
    )
    start(module)
    params = module.params
    check_words(module, [(name, params[name]) for name in ("first", "second", "value")])
    first, second, wanted, flag = params["first"], params["second"], params["value"], params["flag"]
    result = dict(changed=False, host=params["host"], first=first, second=second, flag=flag)
    with opened(module, result) as target:
        before = repeat(lambda: target.get(first, second, flag), params["retries"])
        result["before"] = before
        if before != wanted:
            result["changed"] = True
            if module._diff:
                result["diff"] = dict(
                    before_header="%s %d/%d" % (params["host"], first, second),
                    after_header="%s %d/%d" % (params["host"], first, second),
                    before=describe(params, before),
                    after=describe(params, wanted),
                )
            if not module.check_mode:
                repeat(lambda: target.set(first, second, wanted, flag), params["retries"])
    result["value"] = wanted
    module.exit_json(**result)


if __name__ == "__main__":
    main()
