# -*- coding: utf-8 -*-
# Copyright (C) 2026 the dmTEVBus developers. All rights reserved.
"""The options the collection's modules share: which target and how long
to try (every module), a configuration value's address, and how often to
try a read or write again."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  host:
    description:
      - The target's host name or dotted IPv4 address.
      - Its service locator (TCP port 3580) is asked for the web server, as the C library's
        C(dmTEVBusOpenTarget) does.
      - Playbooks pass "{{ ansible_host | default(inventory_hostname) }}", so that each
        inventory host is one target.
    type: str
    required: true
  timeout:
    description:
      - Seconds that opening the target may take, and then each request to it.
      - A request that passes it fails with the status C(timed-out).
      - C(0) means no limit beyond the service locator's own bounds.
    type: float
    default: 30
requirements:
  - The C(dmtevbus) Python package and the dmTEVBus library (C(libdmTEVBus.so.1)) on the
    machine the module runs on (the controller, or the bench PC the task is delegated to).
    C(DMTEVBUS_LIBRARY) in the module's environment names another library file.
notes:
  - The module talks to the target from the machine it runs on; run it with
    C(ansible_connection=local) or delegate it to a bench PC near the targets.
  - Each module run opens its own target handle, so forks and hosts never share a connection.
  - A failure carries the library's C(status), C(status_name) and C(sentence), the words
    the C(dmtevbus) tool prints.
"""

    # The address of one configuration value, and which of its two values.
    ADDRESS = r"""
options:
  first:
    description: The value's first address word, 0 to 4294967295.
    type: int
    required: true
  second:
    description: The value's second address word, 0 to 4294967295.
    type: int
    required: true
  flag:
    description:
      - C(true) for the persistent value (kept over a restart), C(false) for the working value.
    type: bool
    default: false
"""

    # Retries of single requests; a flash restarts whole downloads instead
    # and says so itself.
    RETRIES = r"""
options:
  retries:
    description:
      - How often a failed read or write is tried again. A refusal by the target or a reply
        that does not decode is not tried again.
    type: int
    default: 0
"""
