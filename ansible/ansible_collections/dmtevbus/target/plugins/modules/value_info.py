#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (C) 2026 the dmTEVBus developers. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: value_info
short_description: Read configuration values of a target
description:
  - Reads a list of configuration values of a dmTEVBus target, each by its
    C(values[].first)/C(values[].second) address, and returns them. It never writes.
version_added: "1.3.0"
author:
  - dmTEVBus project
extends_documentation_fragment:
  - dmtevbus.target.target
  - dmtevbus.target.target.retries
options:
  values:
    description: The values to read, in order.
    type: list
    elements: dict
    required: true
    suboptions:
      first:
        description: The value's first address word, 0 to 4294967295.
        type: int
        required: true
      second:
        description: The value's second address word, 0 to 4294967295.
        type: int
        required: true
      flag:
        description: C(true) for the persistent value, C(false) for the working value.
        type: bool
        default: false
attributes:
  check_mode:
    support: full
    details: It only reads, so check mode changes nothing of what it does.
  diff_mode:
    support: none
"""

EXAMPLES = r"""
- name: Read the firmware version and the axis gain
  dmtevbus.target.value_info:
    host: "{{ ansible_host | default(inventory_hostname) }}"
    values:
      - first: 1
        second: 1
      - first: 3
        second: 17
        flag: true
  register: target_values

- name: Show the axis gain
  ansible.builtin.debug:
    msg: "gain {{ target_values['values'][1].value }}"
"""

RETURN = r"""
host:
  description: The target's host, as given.
  returned: always
  type: str
  sample: 192.0.2.11
values:
  description: The values asked for, in the same order, each with the value read.
  returned: success
  type: list
  elements: dict
  contains:
    first:
      description: The first address word.
      type: int
      returned: success
      sample: 3
    second:
      description: The second address word.
      type: int
      returned: success
      sample: 17
    flag:
      description: Whether the persistent value was read.
      type: bool
      returned: success
      sample: true
    value:
      description: The value read.
      type: int
      returned: success
      sample: 42
status:
  description: The library's status of the failed read.
  returned: failure
  type: int
  sample: -52024
status_name:
  description: The status's short name.
  returned: failure
  type: str
  sample: connect-failed
sentence:
  description: The library's sentence for the status.
  returned: failure
  type: str
  sample: the target's web server refused the connection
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


def main():
    module = AnsibleModule(
        argument_spec=dict(
            TARGET_ARGUMENTS,
            values=dict(
                type="list",
                elements="dict",
                required=True,
                options=dict(
                    first=dict(type="int", required=True),
                    second=dict(type="int", required=True),
                    flag=dict(type="bool", default=False),
                ),
            ),
            retries=RETRIES_ARGUMENT,
        ),
        supports_check_mode=True,
    )
    start(module)
    asked = module.params["values"]
    check_words(module, [("values[%d].%s" % (index, name), entry[name])
                         for index, entry in enumerate(asked) for name in ("first", "second")])
    # The values read before a failure are told with it.
    result = dict(changed=False, host=module.params["host"], values=[])
    with opened(module, result) as target:
        for entry in asked:
            value = repeat(lambda: target.get(entry["first"], entry["second"], entry["flag"]),
                           module.params["retries"])
            result["values"].append(dict(entry, value=value))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
